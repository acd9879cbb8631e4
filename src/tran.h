#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>

namespace yarra {

// One translation run for the project directory against the service at
// `api_base`. Throws on failure; Interrupted when a signal stopped the
// stream (what it wrote is recorded).
boost::asio::awaitable<void> tran(const std::string& workdir, const std::string& api_base);

}  // namespace yarra
