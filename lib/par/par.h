#pragma once
// Work on index ranges spread over a few threads for the moment it takes.
#include <cstddef>
#include <functional>

namespace yarra::par {

// Calls range(begin, end) over [0, n) in pieces of `chunk`, on up to
// `threads` threads (the caller's among them), and returns when all are done.
void parallel_for(std::size_t n, unsigned threads, std::size_t chunk, const std::function<void(std::size_t, std::size_t)>& range);

// One per processor online, at least one.
unsigned processors();

}  // namespace yarra::par
