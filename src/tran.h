#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>

namespace yarra {

// One translation run for the project directory. Throws on failure.
boost::asio::awaitable<void> tran(const std::string& workdir);

}  // namespace yarra
