#pragma once
// A shared stack of work items for a pool of threads, where working on one
// item may give more; the work is over when the stack is empty and no
// thread is busy.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace yarra::walk {

template <class T>
class WorkQueue {
 public:
  // Before any thread takes work.
  void start(std::vector<T> items) { items_ = std::move(items); }

  // The next item; with `wait`, waiting while other threads may still add
  // some, so that nothing means the work is over. Without, nothing means
  // there is nothing to take now.
  std::optional<T> take(bool wait = true) {
    std::unique_lock lock(mu_);
    return take_locked(lock, wait);
  }

  // Ends the caller's current item, which gave `found`, and gives the next
  // one (waiting as take() does): the caller keeps one of `found` for
  // itself and shares the rest.
  std::optional<T> finish(std::vector<T>& found, bool wait = true) {
    if (found.size() == 1) {
      T mine = std::move(found.back());
      found.pop_back();
      return mine;
    }
    std::unique_lock lock(mu_);
    if (!found.empty()) {
      T mine = std::move(found.back());
      found.pop_back();
      for (auto& item : found) items_.push_back(std::move(item));
      lock.unlock();
      for (std::size_t i = 0; i < found.size(); ++i) cv_.notify_one();
      return mine;
    }
    --busy_;
    if (busy_ == 0 && items_.empty()) {
      lock.unlock();
      cv_.notify_all();
      return std::nullopt;
    }
    return take_locked(lock, wait);
  }

 private:
  std::optional<T> take_locked(std::unique_lock<std::mutex>& lock, bool wait) {
    if (wait) cv_.wait(lock, [&] { return !items_.empty() || busy_ == 0; });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.back());
    items_.pop_back();
    ++busy_;
    return item;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> items_;
  std::size_t busy_ = 0;
};

}  // namespace yarra::walk
