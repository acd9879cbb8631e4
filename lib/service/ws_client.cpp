#include "lib/service/ws_client.h"

#include <openssl/rand.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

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

// Every write goes out through one queue, in order, with one write to the
// connection under way at a time. The WebSocket writes one frame at a time,
// its pongs and its close among them; a run of frames encoded here
// (send_all) joins the same queue, so the two never interleave.
class QueuedTransport final : public net::Transport {
 public:
  explicit QueuedTransport(std::unique_ptr<net::Transport> inner)
      : inner_(std::move(inner)), queue_(std::make_shared<Queue>()) {
    queue_->inner = inner_.get();
  }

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
    std::size_t size = 0;
    for (const asio::const_buffer& b : buffers) {
      queue_->bytes.append(static_cast<const char*>(b.data()), b.size());
      size += b.size();
    }
    enqueue(size, std::move(handler));
  }

  // `bytes` after everything queued; `handler` is told once they are written.
  void write(std::string_view bytes, net::IoHandler handler) {
    queue_->bytes.append(bytes);
    enqueue(bytes.size(), std::move(handler));
  }

  // What is still queued, a close among it, goes out before the connection ends.
  void teardown(beast::role_type role, net::DoneHandler handler) override {
    if (!queue_->writing) {
      inner_->teardown(role, std::move(handler));
      return;
    }
    queue_->told.emplace_back(
        [queue = std::weak_ptr<Queue>(queue_), role, handler = std::move(handler)](net::ErrorCode ec,
                                                                                   std::size_t) mutable {
          auto alive = queue.lock();
          if (!alive) return std::move(handler)(asio::error::operation_aborted);
          if (ec) return std::move(handler)(ec);
          alive->inner->teardown(role, std::move(handler));
        },
        0);
  }

  asio::ip::tcp::socket& socket() override { return inner_->socket(); }

 private:
  using Told = std::vector<std::pair<net::IoHandler, std::size_t>>;

  // What waits to be written; the write under way finds it gone once the
  // connection is.
  struct Queue {
    net::Transport* inner = nullptr;
    std::string bytes;
    std::size_t sent = 0;  // of `bytes`, by the writes so far
    bool writing = false;
    Told told;  // each writer and its size, told once its bytes are written
  };

  void enqueue(std::size_t size, net::IoHandler handler) {
    queue_->told.emplace_back(std::move(handler), size);
    if (!queue_->writing) write_out(queue_);
  }

  // Writes everything queued, then tells every writer of it.
  static void write_out(const std::shared_ptr<Queue>& queue) {
    queue->writing = true;
    net::WriteBuffers rest;
    rest.items[0] = asio::buffer(queue->bytes.data() + queue->sent, queue->bytes.size() - queue->sent);
    rest.count = 1;
    queue->inner->write_some(rest, [weak = std::weak_ptr<Queue>(queue), told = std::exchange(queue->told, {})](
                                       net::ErrorCode ec, std::size_t n) mutable {
      auto alive = weak.lock();
      if (!alive) {
        for (auto& [handler, size] : told) std::move(handler)(asio::error::operation_aborted, 0);
        return;
      }
      alive->sent += n;
      // Writers that came meanwhile are told after those before them.
      for (auto& each : alive->told) told.push_back(std::move(each));
      alive->told = std::move(told);
      if (!ec && alive->sent < alive->bytes.size()) return write_out(alive);
      alive->bytes.clear();
      alive->sent = 0;
      alive->writing = false;
      for (auto& [handler, size] : std::exchange(alive->told, {})) std::move(handler)(ec, ec ? 0 : size);
    });
  }

  std::unique_ptr<net::Transport> inner_;
  std::shared_ptr<Queue> queue_;
  std::function<void()> on_wait_;
};

// The masking keys of the frames framed here: drawn from a generator that
// the system's random source seeds once per connection, since drawing every
// key from that source cost more than the rest of the acknowledgement.
class MaskKeys {
 public:
  MaskKeys() {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&state_), sizeof state_) != 1)
      throw ConnectionError("cannot seed the masking keys of the messages sent");
  }

  std::uint32_t next() {
    // splitmix64
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
  }

 private:
  std::uint64_t state_ = 0;
};

// One binary message as the client frames it: final, and masked with `mask`.
void append_frame(std::string& out, std::string_view payload, std::uint32_t mask) {
  unsigned char key[4];
  std::memcpy(key, &mask, sizeof key);
  const std::size_t n = payload.size();
  out.push_back('\x82');
  if (n < 126) {
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    out.push_back('\xfe');
    for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift & 0xff));
  } else {
    out.push_back('\xff');
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift & 0xff));
  }
  out.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
}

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
      : ws_(net::AnyStream(std::make_unique<QueuedTransport>(std::move(transport)))),
        queued_(static_cast<QueuedTransport&>(ws_.next_layer().transport())),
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

  void on_wait(std::function<void()> hook) override { queued_.on_wait(std::move(hook)); }

  asio::awaitable<void> send(std::string_view payload) override {
    ws_.binary(true);
    auto [ec, n] =
        co_await ws_.async_write(asio::buffer(payload.data(), payload.size()), asio::as_tuple(asio::use_awaitable));
    if (ec) fail(ec);
  }

  // Framed here rather than by the WebSocket, which writes and waits for
  // one message at a time: acknowledgements come by the hundred.
  asio::awaitable<void> send_all(std::span<const std::string> payloads) override {
    if (payloads.empty()) co_return;
    std::string frames;
    for (const std::string& payload : payloads) append_frame(frames, payload, masks_.next());
    auto token = asio::as_tuple(asio::use_awaitable);
    auto [ec, n] = co_await asio::async_initiate<decltype(token), void(net::ErrorCode, std::size_t)>(
        [this, &frames](auto handler) { queued_.write(frames, net::IoHandler(std::move(handler))); }, token);
    if (ec) fail(ec);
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
  QueuedTransport& queued_;
  std::shared_ptr<IdleWatch> idle_;
  MaskKeys masks_;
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
