#include "par/par.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace yarra::par {

void parallel_for(std::size_t n, unsigned threads, std::size_t chunk, const std::function<void(std::size_t, std::size_t)>& range) {
  if (n == 0) return;
  chunk = std::max<std::size_t>(1, chunk);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(chunk, std::memory_order_relaxed)) < n;) range(i, std::min(n, i + chunk));
  };
  std::size_t used = std::min<std::size_t>((n + chunk - 1) / chunk, std::max(1u, threads));
  std::vector<std::jthread> pool;
  for (std::size_t t = 1; t < used; ++t) pool.emplace_back(work);
  work();
}

unsigned processors() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace yarra::par
