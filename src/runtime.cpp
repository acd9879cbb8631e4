#include "runtime.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace yarra {

size_t worker_count() {
  const char* value = std::getenv("YARRA_WORKER_THREADS");
  if (value == nullptr) {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<size_t>(online) : 1;
  }
  std::string_view txt(value);
  size_t count = 0;
  auto [end, ec] = std::from_chars(txt.data(), txt.data() + txt.size(), count);
  if (txt.empty() || txt.front() == '-' || ec != std::errc() || end != txt.data() + txt.size() || count == 0) {
    throw std::runtime_error("YARRA_WORKER_THREADS must be a positive integer, not \"" + std::string(txt) + "\"");
  }
  return count;
}

Runtime::Runtime(size_t workers) : guard_(ctx_.get_executor()) {
  worker_li_.reserve(workers);
  try {
    for (size_t i = 0; i < workers; ++i) {
      worker_li_.emplace_back([this] {
        try {
          ctx_.run();
        } catch (const std::exception& e) {
          // Only a handler outside any coroutine can get here: a bug.
          std::fprintf(stderr, "internal failure in a worker thread: %s\n", e.what());
          std::_Exit(101);
        }
      });
    }
  } catch (...) {
    guard_.reset();
    ctx_.stop();
    for (std::thread& worker : worker_li_) worker.join();
    throw;
  }
}

Runtime::~Runtime() {
  guard_.reset();
  ctx_.stop();
  for (std::thread& worker : worker_li_) worker.join();
}

void Runtime::block_on(boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(ctx_, std::move(task), boost::asio::use_future).get();
}

}  // namespace yarra
