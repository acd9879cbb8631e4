#include "lib/par/par.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "lib/par/task.h"

namespace yarra::par {
namespace {

TEST(ParallelFor, VisitsEveryIndexOnce) {
  for (auto [n, threads, chunk] : std::vector<std::tuple<std::size_t, unsigned, std::size_t>>{
           {0, 4, 8}, {1, 4, 8}, {1000, 1, 7}, {1000, 8, 1}, {1000, 8, 64}, {5, 16, 0}, {1000, 0, 3}}) {
    std::vector<std::atomic<int>> seen(n);
    parallel_for(n, threads, chunk, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) seen[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_EQ(seen[i].load(), 1) << n << " " << threads << " " << chunk << " at " << i;
  }
}

TEST(Crew, RethrowsAfterEveryStartedHelperIsDone) {
  std::atomic<int> running{0};
  Crew crew(7, [&](unsigned worker) {
    ++running;
    if (worker == 0) throw std::runtime_error("caller failed");
    std::this_thread::yield();
    --running;
  });
  for (int i = 0; i < 10; ++i) crew.grow();
  EXPECT_THROW(crew.run(), std::runtime_error);
  // Only the caller's call still counts itself as running.
  EXPECT_EQ(running.load(), 1);
}

// Helpers asked for past the limit never run; those within it do.
TEST(Crew, GrowsNoFurtherThanTheLimit) {
  std::mutex mu;
  std::set<unsigned> workers;
  std::atomic<bool> release{false};
  auto seen = [&] {
    std::lock_guard lock(mu);
    return workers.size();
  };
  Crew crew(7, [&](unsigned worker) {
    {
      std::lock_guard lock(mu);
      workers.insert(worker);
    }
    // The helpers hold their places until both have come, so that the
    // later asks find the limit reached.
    if (worker == 0) {
      while (seen() < 3) std::this_thread::yield();
      release = true;
    }
    while (!release) std::this_thread::yield();
  });
  for (int i = 0; i < 6; ++i) crew.grow(2);
  crew.grow(0);
  crew.run();
  EXPECT_EQ(workers, (std::set<unsigned>{0, 1, 2}));
}

TEST(Crew, StartsNoThreadWhenNotAskedTo) {
  const unsigned before = started();
  std::atomic<int> calls{0};
  Crew crew(7, [&](unsigned) { ++calls; });
  crew.run();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(started(), before);
}

// More nested work than the pool has threads: every waiter helps, so it
// cannot deadlock on work queued behind it.
TEST(Task, NestedWorkFinishesWhateverThePoolSize) {
  std::vector<Task<std::size_t>> outer;
  for (int t = 0; t < 64; ++t) {
    outer.push_back(spawn([] {
      std::atomic<std::size_t> sum{0};
      parallel_for(100, 0, 1, [&](std::size_t begin, std::size_t end) {
        auto inner = spawn([begin, end] { return end - begin; });
        sum += inner.get();
      });
      return sum.load();
    }));
  }
  for (auto& task : outer) EXPECT_EQ(task.get(), 100u);
  EXPECT_LE(started(), worker_count());
}

TEST(Task, GivesWhatTheWorkThrew) {
  auto task = spawn([]() -> int { throw std::runtime_error("no"); });
  EXPECT_THROW(task.get(), std::runtime_error);
}

TEST(Task, DroppedUnstartedWorkNeverRuns) {
  std::atomic<int> ran{0};
  {
    // The pool is kept busy so that the second task is still queued.
    std::atomic<bool> release{false};
    std::vector<Task<void>> blockers;
    for (unsigned t = 0; t < worker_count(); ++t) {
      blockers.push_back(spawn([&] {
        while (!release) std::this_thread::yield();
      }));
    }
    {
      auto dropped = spawn([&] { ++ran; });
    }
    release = true;
  }
  EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace yarra::par
