#pragma once
// The WebSocket result stream: writes every translation it receives.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "src/lang_dirs.h"
#include "src/written.h"

namespace yarra {

// The stream address: the base with "ws"/"wss" for "http"/"https", then
// "tran-" and the token in unpadded base64url. Throws std::invalid_argument
// for a base shorter than seven bytes or cut inside a UTF-8 character.
std::string stream_address(std::string_view base, std::string_view token);

// What the stream needs from the run besides the address. The callbacks
// are called from the stream's own threads, each one call at a time.
struct StreamSink {
  std::string workdir;
  std::uint64_t total = 0;  // results expected, for the bar
  LangDirs dirs = {};       // where each language's translations go
  // A source file claimed in this run: no result is written over one.
  std::function<bool(std::uint32_t lang, std::string_view rel)> is_source = {};
  // Told of the translations written since it was last called, before any
  // of them is acknowledged.
  std::function<void(std::span<const Written>)> on_written = {};
  // Told of translations about to be written (their size and hash, no time
  // yet), before any of them is; several writers may call it at once. A
  // failure leaves them unwritten.
  std::function<void(std::span<const Written>)> on_writing = {};
};

// SIGINT, SIGTERM or SIGHUP arrived during the stream: the results in hand
// were finished and acknowledged, and the stream stopped.
struct Interrupted : std::runtime_error {
  explicit Interrupted(int signal);
  int signal;
};

// Receives the results from the service at `base` until the end marker.
// `received` gathers what was written and what failed as it goes, so it
// holds them also when the stream breaks or is interrupted.
boost::asio::awaitable<void> recv(std::string base, std::string token, const StreamSink& sink, Received& received);

}  // namespace yarra
