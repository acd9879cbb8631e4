#include "lib/service/ws_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <exception>
#include <functional>

#include "lib/codec/base64.h"
#include "lib/net/any_stream.h"
#include "lib/proto_tran/limits.h"
#include "lib/proxy/proxy.h"
#include "lib/service/error.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace yarra::service {
namespace {

struct Address {
  bool tls = false;
  std::string host;  // as written, brackets of an IPv6 literal removed
  std::string port;
  std::string host_header;
  std::string target;
  std::string userinfo;  // percent-decoded user:password, or empty
  std::string shown;     // the address without its credentials, for messages
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_digit(in[i + 1]);
      const int lo = hex_digit(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

// Standard base64 with padding, as basic authorization wants it.
std::string base64(std::string_view bytes) {
  std::string out = codec::base64url_encode(bytes);
  for (char& c : out) c = c == '-' ? '+' : c == '_' ? '/' : c;
  out.append((4 - out.size() % 4) % 4, '=');
  return out;
}

Address parse_address(std::string_view address) {
  Address out;
  std::string_view rest;
  if (address.starts_with("wss://")) {
    out.tls = true;
    rest = address.substr(6);
  } else if (address.starts_with("ws://")) {
    rest = address.substr(5);
  } else {
    throw ConnectionError("URL scheme not supported");
  }
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? std::string_view("/") : rest.substr(end);
  out.target = path.starts_with("/") ? std::string(path) : "/" + std::string(path);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    out.userinfo = percent_decode(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  out.host_header = std::string(authority);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) throw ConnectionError("invalid IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (after.starts_with(":")) port = after.substr(1);
    else if (!after.empty()) throw ConnectionError("invalid port number");
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) throw ConnectionError("empty host");
  out.host = std::string(host);
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  if (out.port.find_first_not_of("0123456789") != std::string::npos || out.port.size() > 5 ||
      std::stoul(out.port) > 65535)
    throw ConnectionError("invalid port number");
  out.shown = std::string(out.tls ? "wss://" : "ws://") + out.host_header + out.target;
  return out;
}

[[noreturn]] void fail(const beast::error_code& ec) { throw ConnectionError(ec.message()); }

// Holds back what the WebSocket writes while corked and sends it ahead of
// the next write that is not, in one system call. Every write still comes
// from the WebSocket, which writes one frame at a time, so the frames it
// sends of its own accord (pongs, a close) stay whole and in their place.
class CorkedTransport final : public net::Transport {
 public:
  explicit CorkedTransport(std::unique_ptr<net::Transport> inner)
      : inner_(std::move(inner)), held_(std::make_shared<Held>(Held{inner_.get(), {}, 0})) {}

  void cork(bool on) { corked_ = on; }
  void on_wait(std::function<void()> hook) { on_wait_ = std::move(hook); }

  // The WebSocket reads only when what it holds ends before the next
  // message does; with nothing more in the socket either, that read waits.
  void read_some(asio::mutable_buffer buffer, net::IoHandler handler) override {
    if (on_wait_) {
      beast::error_code ec;
      if (socket().available(ec) == 0) on_wait_();
    }
    inner_->read_some(buffer, std::move(handler));
  }

  void write_some(net::WriteBuffers buffers, net::IoHandler handler) override {
    if (!corked_ && held_->bytes.empty()) {
      inner_->write_some(buffers, std::move(handler));
      return;
    }
    std::size_t size = 0;
    for (const asio::const_buffer& b : buffers) {
      held_->bytes.append(static_cast<const char*>(b.data()), b.size());
      size += b.size();
    }
    if (corked_) {
      asio::post(socket().get_executor(),
                 [handler = std::move(handler), size]() mutable { std::move(handler)(net::ErrorCode{}, size); });
      return;
    }
    flush(held_, size, std::move(handler));
  }

  // A close written while corked goes out before the connection ends.
  void teardown(beast::role_type role, net::DoneHandler handler) override {
    if (held_->bytes.empty()) {
      inner_->teardown(role, std::move(handler));
      return;
    }
    flush(held_, 0,
          [held = std::weak_ptr<Held>(held_), role, handler = std::move(handler)](net::ErrorCode ec,
                                                                                  std::size_t) mutable {
            auto alive = held.lock();
            if (!alive) return std::move(handler)(asio::error::operation_aborted);
            if (ec) return std::move(handler)(ec);
            alive->inner->teardown(role, std::move(handler));
          });
  }

  asio::ip::tcp::socket& socket() override { return inner_->socket(); }

 private:
  // What waits for the next write; its completions find it gone once the
  // connection is.
  struct Held {
    net::Transport* inner;
    std::string bytes;
    std::size_t sent = 0;  // by the write under way
  };

  // Writes all that is held, then tells the caller that its own `size`
  // bytes, the last ones held, were written.
  static void flush(const std::shared_ptr<Held>& held, std::size_t size, net::IoHandler handler) {
    net::WriteBuffers rest;
    rest.items[0] = asio::buffer(held->bytes.data() + held->sent, held->bytes.size() - held->sent);
    rest.count = 1;
    held->inner->write_some(rest, [weak = std::weak_ptr<Held>(held), size, handler = std::move(handler)](
                                      net::ErrorCode ec, std::size_t n) mutable {
      auto alive = weak.lock();
      if (!alive) return std::move(handler)(asio::error::operation_aborted, 0);
      alive->sent += n;
      if (!ec && alive->sent < alive->bytes.size()) return flush(alive, size, std::move(handler));
      alive->bytes.clear();
      alive->sent = 0;
      std::move(handler)(ec, ec ? 0 : size);
    });
  }

  std::unique_ptr<net::Transport> inner_;
  std::shared_ptr<Held> held_;
  bool corked_ = false;
  std::function<void()> on_wait_;
};

// Bounds each read by the idle time with one timer for the whole
// connection. Beast's own idle timeout re-arms its timer for every message,
// a system call each; this one wakes once per idle time at most, and only
// then looks at how long the read in progress has waited.
class IdleWatch : public std::enable_shared_from_this<IdleWatch> {
 public:
  using Clock = std::chrono::steady_clock;

  // `expire` is called when a read waited the whole idle time.
  IdleWatch(const asio::any_io_executor& executor, std::chrono::seconds idle, std::function<void()> expire)
      : timer_(executor), idle_(idle), expire_(std::move(expire)) {}

  std::chrono::seconds idle() const { return idle_; }
  bool expired() const { return expired_; }

  void begin_read() {
    since_ = Clock::now();
    reading_ = true;
    if (!armed_) arm(since_ + idle_);
  }
  void end_read() { reading_ = false; }

 private:
  void arm(Clock::time_point at) {
    armed_ = true;
    timer_.expires_at(at);
    timer_.async_wait([weak = weak_from_this()](const beast::error_code& ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      self->armed_ = false;
      // Between reads nothing is timed: the next read arms again.
      if (!self->reading_) return;
      const Clock::time_point due = self->since_ + self->idle_;
      if (Clock::now() < due) return self->arm(due);
      self->expired_ = true;
      self->expire_();
    });
  }

  asio::steady_timer timer_;
  std::chrono::seconds idle_;
  std::function<void()> expire_;
  Clock::time_point since_;  // when the read in progress began
  bool reading_ = false;
  bool armed_ = false;
  bool expired_ = false;
};

class Connection final : public WsClient {
 public:
  Connection(std::unique_ptr<net::Transport> transport, std::chrono::seconds idle)
      : ws_(net::AnyStream(std::make_unique<CorkedTransport>(std::move(transport)))),
        corked_(static_cast<CorkedTransport&>(ws_.next_layer().transport())),
        idle_(std::make_shared<IdleWatch>(ws_.get_executor(), idle, [this] { stop(); })) {}

  asio::awaitable<void> upgrade(const Address& address) {
    ws_.read_message_max(proto_tran::k_max_message);
    // Beast times the upgrade and the close handshake; the reads are timed
    // by the idle watch.
    ws_.set_option(websocket::stream_base::timeout{idle_->idle(), websocket::stream_base::none(), false});
    if (!address.userinfo.empty()) {
      const std::string authorization = "Basic " + base64(address.userinfo);
      ws_.set_option(websocket::stream_base::decorator(
          [authorization](websocket::request_type& req) { req.set(http::field::authorization, authorization); }));
    }
    auto [ec] = co_await ws_.async_handshake(address.host_header, address.target, asio::as_tuple(asio::use_awaitable));
    if (ec) fail(ec);
  }

  asio::awaitable<std::optional<WsMessage>> read() override {
    buffer_.clear();
    idle_->begin_read();
    auto [ec, n] = co_await ws_.async_read(buffer_, asio::as_tuple(asio::use_awaitable));
    idle_->end_read();
    if (ec == websocket::error::message_too_big)
      throw ConnectionError("the service sent a message larger than " +
                            std::to_string(proto_tran::k_max_message >> 20) + " MiB");
    // A message that came as the time ran out is still read; the read
    // after it finds the connection broken.
    if (ec && idle_->expired())
      throw ConnectionError("no message from the service for " + std::to_string(idle_->idle().count()) + " s");
    if (ec) co_return std::nullopt;
    co_return WsMessage{ws_.got_binary(), beast::buffers_to_string(buffer_.data())};
  }

  void on_wait(std::function<void()> hook) override { corked_.on_wait(std::move(hook)); }

  asio::awaitable<void> send(std::string_view payload) override {
    ws_.binary(true);
    auto [ec, n] =
        co_await ws_.async_write(asio::buffer(payload.data(), payload.size()), asio::as_tuple(asio::use_awaitable));
    if (ec) fail(ec);
  }

  asio::awaitable<void> send_all(std::span<const std::string> payloads) override {
    if (payloads.empty()) co_return;
    ws_.binary(true);
    // Corked, each write completes at once; the last one sends them all.
    corked_.cork(true);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      if (i + 1 == payloads.size()) corked_.cork(false);
      const std::string& payload = payloads[i];
      auto [ec, n] =
          co_await ws_.async_write(asio::buffer(payload.data(), payload.size()), asio::as_tuple(asio::use_awaitable));
      if (ec) {
        corked_.cork(false);
        fail(ec);
      }
    }
  }

  void stop() override {
    beast::error_code ignored;
    ws_.next_layer().socket().close(ignored);
  }

  asio::awaitable<void> close() override {
    auto [ec] = co_await ws_.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
    if (ec) fail(ec);
  }

 private:
  websocket::stream<net::AnyStream, false> ws_;
  CorkedTransport& corked_;
  std::shared_ptr<IdleWatch> idle_;
  beast::flat_buffer buffer_;
};

asio::awaitable<tcp::resolver::results_type> resolve(const Address& address) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, endpoints] =
      co_await resolver.async_resolve(address.host, address.port, asio::as_tuple(asio::use_awaitable));
  if (ec) fail(ec);
  co_return endpoints;
}

// The stream takes the way the translation request takes: through the
// proxy the environment names for the service, if any.
std::optional<proxy::Proxy> proxy_for(const Address& address) {
  try {
    return proxy::for_host(address.tls ? "https" : "http", address.host);
  } catch (const proxy::ProxyError& e) {
    throw ConnectionError(e.what());
  }
}

Address first_hop(const Address& address, const std::optional<proxy::Proxy>& via) {
  if (!via) return address;
  Address hop = address;
  hop.host = via->host;
  hop.port = via->port;
  return hop;
}

asio::awaitable<void> through(tcp::socket& socket, const Address& address, const std::optional<proxy::Proxy>& via) {
  if (!via) co_return;
  try {
    co_await proxy::tunnel(socket, *via, address.host, address.port);
  } catch (const proxy::ProxyError& e) {
    throw ConnectionError(e.what());
  }
}

asio::awaitable<std::unique_ptr<net::Transport>> transport_to(const Address& address) {
  const std::optional<proxy::Proxy> via = proxy_for(address);
  auto endpoints = co_await resolve(first_hop(address, via));
  tcp::socket socket(co_await asio::this_coro::executor);
  auto [ec, ep] = co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
  if (ec) fail(ec);
  // Every result is answered by a small acknowledgement: without this,
  // the kernel holds small segments back waiting for more.
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  co_await through(socket, address, via);
  if (!address.tls) co_return net::tcp_transport(std::move(socket));
  try {
    co_return co_await net::tls_client_transport(std::move(socket), address.host);
  } catch (const boost::system::system_error& e) {
    fail(e.code());
  }
}

asio::awaitable<std::unique_ptr<WsClient>> open(const Address& address, std::chrono::seconds idle) {
  auto conn = std::make_unique<Connection>(co_await transport_to(address), idle);
  co_await conn->upgrade(address);
  co_return conn;
}

}  // namespace

asio::awaitable<std::unique_ptr<WsClient>> WsClient::connect(const std::string& address, std::chrono::seconds idle) {
  std::string shown = "the stream address";
  std::exception_ptr error;
  try {
    const Address parsed = parse_address(address);
    shown = parsed.shown;
    co_return co_await open(parsed, idle);
  } catch (const ConnectionError&) {
    error = std::current_exception();
  }
  try {
    std::rethrow_exception(error);
  } catch (const ConnectionError&) {
    std::throw_with_nested(ConnectionError("cannot connect to " + shown));
  }
}

}  // namespace yarra::service
