/*
 * Spreads one piece of work over the calling thread and helpers posted to the pool. grow() takes a
 * free worker number and posts a job, which counts itself as running, does the work and hands the
 * number back. run() does the caller's share, then closes the crew: jobs that have not started are
 * turned away, and those that have are waited for. parallel_for builds on this with workers that
 * draw chunks from one shared counter.
 */
#include "lib/par/par.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

namespace yarra::par {

// What the caller and its helpers share; it outlives the Crew when a
// dropped helper starts late.
struct Crew::State {
  std::function<void(unsigned)> work;
  unsigned most;
  std::mutex mu;
  std::condition_variable done;
  std::vector<unsigned> free_workers;  // the numbers no helper holds
  std::atomic<bool> full{false};       // none free: grow() need not lock
  unsigned running = 0;
  bool closed = false;
  std::exception_ptr error;

  void give_back(unsigned worker) {
    free_workers.push_back(worker);
    full = false;
  }

  void fail(std::exception_ptr e) {
    std::lock_guard lock(mu);
    if (!error) error = std::move(e);
  }

  // Waits for the helpers that started; none starts afterwards.
  void close() {
    std::unique_lock lock(mu);
    closed = true;
    done.wait(lock, [&] { return running == 0; });
  }
};

Crew::Crew(unsigned most, std::function<void(unsigned worker)> work) : state_(std::make_shared<State>()) {
  state_->work = std::move(work);
  state_->most = most;
  for (unsigned worker = most; worker >= 1; --worker) state_->free_workers.push_back(worker);
  state_->full = most == 0;
}

Crew::~Crew() { state_->close(); }

void Crew::grow(unsigned limit) {
  // Only a shortcut, so relaxed order is enough: the list itself is checked again under the lock.
  if (state_->full.load(std::memory_order_relaxed)) return;
  unsigned worker;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed || state_->free_workers.empty()) return;
    // The difference is the helpers asked for or running: with `most` 7 and 5 numbers free it is
    // 2, so a limit of 2 refuses this one.
    if (state_->most - state_->free_workers.size() >= limit) return;
    worker = state_->free_workers.back();
    state_->free_workers.pop_back();
    if (state_->free_workers.empty()) state_->full = true;
  }
  post([state = state_, worker] {
    {
      std::lock_guard lock(state->mu);
      // After close() the caller may have returned, and `work` may refer to its locals, so it must
      // not be called any more.
      if (state->closed) return;
      ++state->running;
    }
    try {
      state->work(worker);
    } catch (...) {
      state->fail(std::current_exception());
    }
    std::lock_guard lock(state->mu);
    state->give_back(worker);
    if (--state->running == 0) state->done.notify_all();
  });
}

void Crew::run() {
  try {
    state_->work(0);
  } catch (...) {
    state_->fail(std::current_exception());
  }
  state_->close();
  if (state_->error) std::rethrow_exception(state_->error);
}

void parallel_for(std::size_t n, unsigned threads, std::size_t chunk,
                  const std::function<void(std::size_t, std::size_t)>& range) {
  if (n == 0) return;
  chunk = std::max<std::size_t>(1, chunk);
  if (threads == 0) threads = worker_count();
  const std::size_t pieces = (n + chunk - 1) / chunk;
  std::atomic<std::size_t> next{0};
  const auto extra = static_cast<unsigned>(std::min<std::size_t>(pieces, threads) - 1);
  Crew crew(extra, [&](unsigned) {
    // With n = 10 and chunk = 4 the counter gives out 0, 4 and 8, hence [0, 4), [4, 8) and [8,
    // 10); a draw of 12 ends the loop.
    for (std::size_t i; (i = next.fetch_add(chunk)) < n;) range(i, std::min(n, i + chunk));
  });
  // The pieces are known: as many hands as they can use, at once.
  for (unsigned i = 0; i < extra; ++i) crew.grow();
  crew.run();
}

}  // namespace yarra::par
