#include "par/par.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace yarra::par {
namespace {

TEST(ParallelFor, VisitsEveryIndexOnce) {
  for (auto [n, threads, chunk] : std::vector<std::tuple<std::size_t, unsigned, std::size_t>>{
           {0, 4, 8}, {1, 4, 8}, {1000, 1, 7}, {1000, 8, 1}, {1000, 8, 64}, {5, 16, 0}}) {
    std::vector<std::atomic<int>> seen(n);
    parallel_for(n, threads, chunk, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) seen[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i].load(), 1) << n << " " << threads << " " << chunk << " at " << i;
  }
}

}  // namespace
}  // namespace yarra::par
