#pragma once
// The asynchronous runtime of a run: one io_context, run by the thread that
// waits for the run. CPU work and blocking calls go to the worker pool
// (lib/par), so the network side needs no threads of its own.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

namespace yarra {

class Runtime {
 public:
  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on the calling thread until it completes; rethrows what
  // the task threw.
  void block_on(boost::asio::awaitable<void> task);

 private:
  boost::asio::io_context ctx_;
};

}  // namespace yarra
