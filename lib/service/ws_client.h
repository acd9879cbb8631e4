#pragma once
// A WebSocket client connection (ws or wss), kept free of Beast so that
// only one translation unit pays for its templates.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace yarra::service {

struct WsMessage {
  bool binary = false;
  std::string payload;
};

class WsClient {
 public:
  virtual ~WsClient() = default;

  // Connects and upgrades; user:password in the address becomes basic
  // authorization. `idle` bounds every wait for the service: the upgrade,
  // each read, the close handshake. Throws ConnectionError (nested in one
  // naming the address without its credentials).
  static boost::asio::awaitable<std::unique_ptr<WsClient>> connect(const std::string& address,
                                                                   std::chrono::seconds idle);

  // The next data message; pings and pongs are answered and skipped.
  // Nothing when the connection failed or ended. Throws ConnectionError
  // for a message larger than proto_tran::k_max_message and when the idle
  // time passed without a message.
  virtual boost::asio::awaitable<std::optional<WsMessage>> read() = 0;
  // Called on the connection's executor whenever a read is about to wait
  // for bytes from the network, none being in hand: the moment to pass on
  // what the reads before brought. An empty function: no call.
  virtual void on_wait(std::function<void()> hook) = 0;
  // Sends one binary message. Throws ConnectionError.
  virtual boost::asio::awaitable<void> send(std::string_view payload) = 0;
  // Sends binary messages, in order, in one write to the connection (many
  // small messages cost one system call). Throws ConnectionError.
  virtual boost::asio::awaitable<void> send_all(std::span<const std::string> payloads) = 0;
  // Breaks the connection at once, from the connection's executor: the
  // read or send in progress fails, and so does every one after it.
  virtual void stop() = 0;
  // The close handshake. Throws ConnectionError.
  virtual boost::asio::awaitable<void> close() = 0;
};

}  // namespace yarra::service
