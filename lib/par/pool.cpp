#include "lib/par/pool.h"

#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace yarra::par {
namespace {

unsigned read_worker_count() {
  const char* value = std::getenv("YARRA_WORKER_THREADS");
  if (value == nullptr) {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
  }
  std::string_view txt(value);
  unsigned count = 0;
  auto [end, ec] = std::from_chars(txt.data(), txt.data() + txt.size(), count);
  if (txt.empty() || ec != std::errc() || end != txt.data() + txt.size() || count == 0) {
    throw std::runtime_error("YARRA_WORKER_THREADS must be a positive integer, not \"" + std::string(txt) + "\"");
  }
  return count;
}

class Pool {
 public:
  explicit Pool(unsigned bound) : bound_(bound) {}

  void post(std::function<void()> job) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(job));
    if (queue_.size() <= idle_) {
      lock.unlock();
      wake_.notify_one();
      return;
    }
    if (started_ == bound_) return;
    // Counted before it runs, so that the next post sees it as coming.
    ++started_;
    ++idle_;
    lock.unlock();
    std::thread([this] { work(); }).detach();
  }

  unsigned started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  // The threads live as long as the process: a job still blocked in a
  // network call at exit must not hold the exit up.
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      --idle_;
      lock.unlock();
      try {
        job();
      } catch (const std::exception& e) {
        // Jobs catch what they expect: this is a bug.
        std::fprintf(stderr, "internal failure in a worker thread: %s\n", e.what());
        std::_Exit(101);
      }
      job = nullptr;
      lock.lock();
      ++idle_;
    }
  }

  const unsigned bound_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  unsigned started_ = 0;
  unsigned idle_ = 0;  // started threads not running a job
};

Pool& pool() {
  // Never destroyed: its threads may outlive the static destructors.
  static Pool* instance = new Pool(worker_count());
  return *instance;
}

}  // namespace

unsigned worker_count() {
  static const unsigned count = read_worker_count();
  return count;
}

void post(std::function<void()> job) { pool().post(std::move(job)); }

unsigned started() { return pool().started(); }

}  // namespace yarra::par
