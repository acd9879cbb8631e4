#pragma once
// A result computed on the pool while the caller goes on, like std::async,
// but on the pool's threads: whoever asks for the result first runs the
// work itself when no pool thread has taken it up yet.
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "lib/par/pool.h"

namespace yarra::par {

template <class T>
class Task {
 public:
  Task() = default;
  explicit Task(std::function<T()> fn) : state_(std::make_shared<State>()) {
    state_->fn = std::move(fn);
    post([state = state_] { state->run(); });
  }
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    settle();
    state_ = std::move(other.state_);
    return *this;
  }
  // Like a std::async future: waits for the work when it runs, and drops
  // it when it has not started.
  ~Task() { settle(); }

  bool valid() const { return state_ != nullptr; }

  // The result, or what the work threw; once.
  T get() {
    auto state = std::move(state_);
    state->run();
    std::unique_lock lock(state->mu);
    state->finished.wait(lock, [&] { return state->done; });
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state->value);
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable finished;
    bool taken = false;
    bool done = false;
    std::function<T()> fn;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;

    // Runs the work unless another thread took it first.
    void run() {
      {
        std::lock_guard lock(mu);
        if (taken) return;
        taken = true;
      }
      decltype(value) got;
      std::exception_ptr failed;
      try {
        if constexpr (std::is_void_v<T>) {
          fn();
          got.emplace(true);
        } else {
          got.emplace(fn());
        }
      } catch (...) {
        failed = std::current_exception();
      }
      fn = nullptr;
      std::lock_guard lock(mu);
      value = std::move(got);
      error = std::move(failed);
      done = true;
      finished.notify_all();
    }

    void drop_or_wait() {
      std::unique_lock lock(mu);
      if (!taken) {
        taken = true;
        done = true;
        fn = nullptr;
        return;
      }
      finished.wait(lock, [&] { return done; });
    }
  };

  void settle() {
    if (state_) std::exchange(state_, nullptr)->drop_or_wait();
  }

  std::shared_ptr<State> state_;
};

// Starts `fn` on the pool; the Task gives its result.
template <class F>
auto spawn(F fn) -> Task<decltype(fn())> {
  return Task<decltype(fn())>(std::function<decltype(fn())()>(std::move(fn)));
}

}  // namespace yarra::par
