#pragma once
// The protocol core of the translation service: an HTTP server on
// 127.0.0.1 that answers the translation request (PUT <prefix>tran) and
// streams results over a WebSocket (<prefix>tran-<token>). What it answers
// and streams is up to the Handler plugged in.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yarra::serve {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;
  std::string target;
  std::vector<Header> headers;  // in the order received
  std::string body;

  // The first value of a header; names compare without case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Answer {
  unsigned status = 200;
  std::string body;
  std::vector<Header> headers;  // added to the answer, e.g. content-encoding
};

// One accepted WebSocket connection. Calls must not overlap.
class Socket {
 public:
  virtual ~Socket() = default;
  virtual const Request& request() const = 0;                          // the upgrade request
  virtual boost::asio::awaitable<void> send(std::string payload) = 0;  // binary
  virtual boost::asio::awaitable<void> send_text(std::string txt) = 0;
  virtual boost::asio::awaitable<void> ping() = 0;
  // The next binary message; nothing once the connection has ended, either
  // by the client's close handshake (closed_by_peer()) or by a failure.
  virtual boost::asio::awaitable<std::optional<std::string>> recv() = 0;
  virtual bool closed_by_peer() const = 0;
  // Close handshake from this side.
  virtual boost::asio::awaitable<void> close() = 0;
  // Ends the TCP connection without any handshake.
  virtual void drop() = 0;
  // Writes `bytes` on the TCP connection as they are (tests forge frames).
  virtual boost::asio::awaitable<void> send_raw(std::string bytes) = 0;
};

class Handler {
 public:
  virtual ~Handler() = default;
  // Asked before a request or an upgrade is served; false answers 401.
  virtual bool authorized(const Request&) const { return true; }
  // The largest request body served; a longer one is answered with 413.
  virtual std::uint64_t body_limit() const { return UINT64_MAX; }
  // Told of a request answered with 401 or 413 before it reached the handler.
  virtual void refused(const std::string& /*method*/, const std::string& /*target*/, unsigned /*status*/) {}
  virtual boost::asio::awaitable<Answer> tran(Request request) = 0;
  // `token` is the path's token decoded from base64url. The connection ends
  // when this returns.
  virtual boost::asio::awaitable<void> stream(std::string token, Socket& socket) = 0;
};

class Server {
 public:
  // Listens on `host`:`port` (0: a free port) and serves on `threads`
  // threads of its own. `prefix` is the path the routes hang below, "/" or
  // like "/api/".
  explicit Server(std::shared_ptr<Handler> handler, std::string prefix = "/", std::uint16_t port = 0,
                  unsigned threads = 1, const std::string& host = "127.0.0.1");
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  std::uint16_t port() const;
  // "http://<host>:<port><prefix>"
  std::string base() const;
  // Closes every connection and joins the threads; also done on destruction.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace yarra::serve
