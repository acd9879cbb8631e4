#pragma once
// Work spread over the pool's threads for the moment it takes. The caller
// always takes part, so the work gets done even when every pool thread is
// busy, and nesting it inside pool work cannot deadlock.
#include <cstddef>
#include <functional>
#include <memory>

#include "lib/par/pool.h"

namespace yarra::par {

// The helpers of one piece of work that the calling thread does too. Each
// helper that grow() asks for runs work(worker) on a pool thread, unless it
// would start after run() has returned; `worker` is from 1 to `most`, and
// no two helpers at once have the same. A helper that returns early gives
// its thread back to the pool and can be asked for again. Asking only as
// the work shows there is more to share keeps a small job from starting
// threads.
class Crew {
 public:
  Crew(unsigned most, std::function<void(unsigned worker)> work);
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew();

  // Asks for one more helper while fewer than `most` (and fewer than
  // `limit`) are asked for or running; safe from any thread.
  void grow(unsigned limit = ~0u);

  // Calls work(0) here, waits for every helper that started, and rethrows
  // the first exception any of them threw.
  void run();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Calls range(begin, end) over [0, n) in pieces of `chunk`, on up to
// `threads` threads (the caller's among them; 0: worker_count()), and
// returns when all are done.
void parallel_for(std::size_t n, unsigned threads, std::size_t chunk,
                  const std::function<void(std::size_t, std::size_t)>& range);

}  // namespace yarra::par
