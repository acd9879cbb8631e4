#pragma once
// The request body, decompressed up to a limit.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace yarra::serve {

struct TooLarge : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Decompresses one or more zstd frames; throws TooLarge past `limit` bytes
// of output and std::runtime_error for input that is not zstd.
std::string decompress_bounded(std::string_view body, std::uint64_t limit);

}  // namespace yarra::serve
