#pragma once
// The asynchronous runtime of a run: one io_context carried by worker threads.
#include <cstddef>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace yarra {

// YARRA_WORKER_THREADS when set (a positive integer, else std::runtime_error
// naming the variable), otherwise the processors online, at least 1.
size_t worker_count();

class Runtime {
 public:
  // Throws std::system_error when a worker thread cannot be started.
  explicit Runtime(size_t workers);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Runs `task` on the workers and waits on the calling thread until it
  // completes; rethrows what the task threw.
  void block_on(boost::asio::awaitable<void> task);

 private:
  boost::asio::io_context ctx_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> worker_li_;
};

}  // namespace yarra
