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

// Receives the results until the end marker. `received` gathers what was
// written and what failed as it goes, so it holds them also when the
// stream breaks.
boost::asio::awaitable<void> recv(std::string token, const std::string& workdir, std::uint64_t total,
                                  Received& received);

// The same against another base address (tests use it).
boost::asio::awaitable<void> recv_from(std::string base, std::string token, const std::string& workdir,
                                       std::uint64_t total, Received& received);

}  // namespace yarra
