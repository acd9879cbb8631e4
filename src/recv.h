#pragma once
// The WebSocket result stream: writes every translation it receives.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "written.h"

namespace yarra {

// The stream address: the base with "ws"/"wss" for "http"/"https", then
// "tran-" and the token in unpadded base64url. Throws std::invalid_argument
// for a base shorter than seven bytes or cut inside a UTF-8 character.
std::string stream_address(std::string_view base, std::string_view token);

// Receives the results until the end marker; gives the files written.
boost::asio::awaitable<std::vector<Written>> recv(std::string token, const std::string& workdir, std::uint64_t total);

// The same against another base address (tests use it).
boost::asio::awaitable<std::vector<Written>> recv_from(std::string base, std::string token, const std::string& workdir,
                                                       std::uint64_t total);

}  // namespace yarra
