#include "src/runtime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace yarra {

void Runtime::block_on(boost::asio::awaitable<void> task) {
  auto done = boost::asio::co_spawn(ctx_, std::move(task), boost::asio::use_future);
  // Handlers left behind by the task (a timer it did not cancel) are not
  // waited for: the run is over when the task is.
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    try {
      if (ctx_.run_one() == 0) throw std::logic_error("the run stopped waiting on nothing");
    } catch (const std::exception& e) {
      // Only a handler outside any coroutine can get here: a bug.
      std::fprintf(stderr, "internal failure in the runtime: %s\n", e.what());
      std::_Exit(101);
    }
  }
  done.get();
}

}  // namespace yarra
