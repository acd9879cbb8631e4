#pragma once
// A WebSocket client connection (ws or wss), kept free of Beast so that
// only one translation unit pays for its templates.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace yarra {

// A failure of the WebSocket client; what() is the library's own text.
struct WsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct WsMessage {
  bool binary = false;
  std::string payload;
};

class WsClient {
 public:
  virtual ~WsClient() = default;

  // Connects and upgrades; user:password in the address becomes basic
  // authorization. Throws WsError (nested in one naming the address
  // without its credentials).
  static boost::asio::awaitable<std::unique_ptr<WsClient>> connect(const std::string& address);

  // The next data message; pings and pongs are answered and skipped.
  // Nothing when the connection failed or ended. Throws WsError for a
  // message larger than proto_tran::max_message and when idle_timeout()
  // passed without a message (the upgrade and the close handshake wait
  // no longer either).
  virtual boost::asio::awaitable<std::optional<WsMessage>> read() = 0;
  // Sends one binary message. Throws WsError.
  virtual boost::asio::awaitable<void> send(std::string_view payload) = 0;
  // The close handshake. Throws WsError.
  virtual boost::asio::awaitable<void> close() = 0;
};

}  // namespace yarra
