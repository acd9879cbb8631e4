/*
 * Serves HTTP and WebSocket connections from one io_context run by the server's own threads, with
 * one coroutine per connection. The accept loop starts a session for each socket; the session
 * reads requests in turn, applies the body limit, asks the Handler for authorization, and then
 * streams, translates or answers 404. An upgrade moves the connection into a WebSocket for good,
 * and the Handler talks to it through the Socket interface. The sessions share one Handler, so
 * with several threads its methods can run at the same time for different connections.
 */
#include "serve/server.h"

#include <strings.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <limits>
#include <mutex>
#include <thread>

#include "lib/codec/base64.h"
#include "lib/net/any_stream.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Every operation completes into a tuple: one completion type per
// operation keeps the instantiated code of Beast to one copy.
constexpr auto k_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace yarra::serve {

std::optional<std::string> Request::header(std::string_view name) const {
  for (const Header& h : headers)
    if (h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0) return h.value;
  return std::nullopt;
}

namespace {

using HttpRequest = http::request<http::string_body>;
using WebSocket = websocket::stream<net::AnyStream, false>;

// Turns a completed operation's error into an exception. What is thrown inside a session unwinds
// to the catch in session() and ends that connection alone.
void check(const beast::error_code& ec) {
  if (ec) throw boost::system::system_error(ec);
}

// The request line and headers; the body only where the handler reads it,
// since a request body runs to hundreds of megabytes.
Request head_of(const HttpRequest& req) {
  Request out;
  out.method = std::string(req.method_string());
  out.target = std::string(req.target());
  // A repeated field stays as separate entries in order of arrival, which is what lets header()
  // return the first.
  for (const auto& field : req) out.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  return out;
}

class WsSocket final : public Socket {
 public:
  // Keeps a reference to the stream, so the WebSocket must outlive this object; session() declares
  // it first for that reason.
  WsSocket(WebSocket& ws, Request request) : ws_(ws), request_(std::move(request)) {}

  const Request& request() const override { return request_; }

  asio::awaitable<void> send(std::string payload) override {
    ws_.binary(true);
    // The payload is a by-value parameter and lives in the coroutine frame, so the buffer stays
    // valid until the write completes.
    auto [ec, n] = co_await ws_.async_write(asio::buffer(payload), k_tuple_awaitable);
    check(ec);
  }

  asio::awaitable<void> send_text(std::string txt) override {
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(txt), k_tuple_awaitable);
    // Text or binary is a setting of the stream, not of one message. It goes back to binary before
    // check() can throw.
    ws_.binary(true);
    check(ec);
  }

  asio::awaitable<void> ping() override {
    auto [ec] = co_await ws_.async_ping({}, k_tuple_awaitable);
    check(ec);
  }

  asio::awaitable<std::optional<std::string>> recv() override {
    for (;;) {
      // Each message gets a new buffer. A text message is dropped with its buffer and the loop
      // waits for the next one.
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws_.async_read(buffer, k_tuple_awaitable);
      if (ec) {
        // Beast reports error::closed after a completed close handshake. Other ends, such as a
        // reset connection, leave the flag false.
        closed_by_peer_ = ec == websocket::error::closed;
        co_return std::nullopt;
      }
      if (ws_.got_binary()) co_return beast::buffers_to_string(buffer.data());
    }
  }

  bool closed_by_peer() const override { return closed_by_peer_; }

  asio::awaitable<void> close() override {
    auto [ec] = co_await ws_.async_close(websocket::close_code::normal, k_tuple_awaitable);
    check(ec);
  }

  void drop() override {
    beast::error_code ignored;
    auto& socket = ws_.next_layer().socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  asio::awaitable<void> send_raw(std::string bytes) override {
    // Writes to the layer below the WebSocket, so no frame header or mask is added.
    auto [ec, n] = co_await asio::async_write(ws_.next_layer(), asio::buffer(bytes), k_tuple_awaitable);
    check(ec);
  }

 private:
  WebSocket& ws_;
  Request request_;
  bool closed_by_peer_ = false;
};

}  // namespace

// The order of the members matters: they are destroyed from last to first. The acceptor goes
// before the io_context it is built on, and the handler outlives the io_context, whose destruction
// also destroys sessions that are still suspended.
struct Server::Impl {
  std::shared_ptr<Handler> handler;
  std::string prefix;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::string host;
  std::vector<std::thread> threads;
  std::once_flag stopped;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      // Each connection gets a strand of its own, so the steps of one session do not run at the
      // same time even with several threads.
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), k_tuple_awaitable);
      if (ec) {
        if (!acceptor.is_open()) co_return;
        continue;
      }
      // Results and acknowledgements are small messages in lockstep.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      // Taken before the call below, because arguments are evaluated in no fixed order and the
      // socket might already be moved from.
      auto executor = socket.get_executor();
      asio::co_spawn(executor, session(std::move(socket)), asio::detached);
    }
  }

  // Answers and ends the connection: what is left of the request is not read.
  static asio::awaitable<void> refuse(net::AnyStream& stream, unsigned version, http::status status) {
    http::response<http::string_body> res{status, version};
    res.keep_alive(false);
    // A 401 has to name the authentication scheme, or a client does not know which credentials to
    // send.
    if (status == http::status::unauthorized) res.set(http::field::www_authenticate, "Basic realm=\"yarra\"");
    res.prepare_payload();
    co_await http::async_write(stream, res, k_tuple_awaitable);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  asio::awaitable<void> session(tcp::socket socket) {
    try {
      net::AnyStream stream(net::tcp_transport(std::move(socket)));
      // Beast reads no more at a time than the buffer has room for, and at
      // least 512 bytes: a request body of 70 MB came in 512 bytes a read,
      // at 45 MB/s. Room for its largest read (64 KiB) makes it one read per
      // 64 KiB.
      beast::flat_buffer buffer;
      buffer.reserve(std::size_t{64} << 10);
      // The buffer outlives a single request: bytes of the next one that were already read stay in
      // it for the next round.
      for (;;) {
        // A parser handles one message only, so each request needs a new one.
        http::request_parser<http::string_body> parser;
        parser.body_limit(handler->body_limit());
        auto [read_error, n] = co_await http::async_read(stream, buffer, parser, k_tuple_awaitable);
        // The limit is met while reading, before authorized() is asked, so a request that fails
        // both gets 413. The header is parsed by then, which makes method and target available.
        if (read_error == http::error::body_limit) {
          handler->refused(std::string(parser.get().method_string()), std::string(parser.get().target()), 413);
          co_await refuse(stream, parser.get().version(), http::status::payload_too_large);
          co_return;
        }
        // A client that closes between two requests also ends here, without an answer.
        if (read_error) co_return;
        HttpRequest req = parser.release();
        const std::string target(req.target());
        const std::string stream_prefix = prefix + "tran-";
        if (!handler->authorized(head_of(req))) {
          handler->refused(std::string(req.method_string()), target, 401);
          co_await refuse(stream, req.version(), http::status::unauthorized);
          co_return;
        }
        // With the prefix "/api/", the target "/api/tran-YWJj" gives the token "abc". If the token
        // does not decode, the request falls through to the 404 below.
        if (websocket::is_upgrade(req) && target.starts_with(stream_prefix)) {
          auto token = codec::base64url_decode(std::string_view(target).substr(stream_prefix.size()));
          if (token) {
            // The stream is moved from here on, so this branch must leave the session and not
            // return to the request loop.
            WebSocket ws(std::move(stream));
            ws.binary(true);
            auto [accept_error] = co_await ws.async_accept(req, k_tuple_awaitable);
            check(accept_error);
            WsSocket ws_socket(ws, head_of(req));
            co_await handler->stream(std::move(*token), ws_socket);
            co_return;
          }
        }
        http::response<http::string_body> res;
        res.version(req.version());
        res.keep_alive(req.keep_alive());
        // The whole target is compared, so "/api/tran?x=1" is answered with 404.
        if (req.method() == http::verb::put && target == prefix + "tran") {
          Request request = head_of(req);
          // Moved, not copied, because of its size; head_of() left the body empty.
          request.body = std::move(req.body());
          Answer answer = co_await handler->tran(std::move(request));
          res.result(answer.status);
          // set() replaces a field of the same name, so of two equal names in the answer the last
          // one stays.
          for (const Header& h : answer.headers) res.set(h.name, h.value);
          res.body() = std::move(answer.body);
        } else {
          res.result(http::status::not_found);
        }
        // Derives Content-Length from the body, so it has to come after the body is in place.
        res.prepare_payload();
        auto [write_error, written] = co_await http::async_write(stream, res, k_tuple_awaitable);
        check(write_error);
        if (!res.keep_alive()) {
          beast::error_code ignored;
          stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
          co_return;
        }
      }
    } catch (const std::exception&) {
      // A broken connection ends only its own session.
    }
  }
};

// Address, bind and listen errors are thrown to the caller before a thread exists. The host must
// be a numeric address, since make_address() resolves no names.
Server::Server(std::shared_ptr<Handler> handler, std::string prefix, std::uint16_t port, unsigned threads,
               const std::string& host)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->prefix = std::move(prefix);
  tcp::endpoint endpoint(asio::ip::make_address(host), port);
  impl_->host = endpoint.address().is_v6() ? "[" + host + "]" : host;
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // For port 0 the system picks the port at bind, so the real number is read back here.
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->ioc, impl_->accept_loop(), asio::detached);
  // The accept loop is queued before the threads start, so run() has work and does not return at
  // once. Zero threads are raised to one.
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->port; }

std::string Server::base() const { return "http://" + impl_->host + ":" + std::to_string(impl_->port) + impl_->prefix; }

// Runs once, whether called directly or by the destructor. It must not be called on one of the
// server's own threads, which would then join itself.
void Server::stop() {
  std::call_once(impl_->stopped, [this] {
    impl_->ioc.stop();
    for (std::thread& t : impl_->threads) t.join();
    beast::error_code ignored;
    // Closed after the join, when no thread can be using the acceptor any more.
    impl_->acceptor.close(ignored);
  });
}

}  // namespace yarra::serve
