/*
 * Carries the reads, writes and teardown of an AnyStream to either a plain TCP socket or a TLS
 * stream. StartRead and StartWrite hand the type-erased handler to the Transport behind the
 * stream, which starts the matching Asio or Beast operation on the stream object it owns. A TLS
 * transport is handed out only after its handshake has succeeded, so its holder can read and write
 * at once.
 */
#include "lib/net/any_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace yarra::net {

void AnyStream::StartRead::operator()(IoHandler handler, Transport* transport, asio::mutable_buffer buffer) const {
  transport->read_some(buffer, std::move(handler));
}

void AnyStream::StartWrite::operator()(IoHandler handler, Transport* transport, const WriteBuffers& buffers) const {
  transport->write_some(buffers, std::move(handler));
}

// Closing cancels the operations still pending on the socket; they complete with an error, which
// is how their waiters learn of the timeout.
void beast_close_socket(AnyStream& stream) {
  ErrorCode ignored;
  stream.socket().close(ignored);
}

namespace {

// Teardown posts its completion, and Asio 1.81 cannot post to the executor
// an any_completion_handler carries; the connection's executor is the one
// its users wait on anyway.
auto on_executor(tcp::socket& socket, DoneHandler handler) {
  return asio::bind_executor(socket.get_executor(), std::move(handler));
}

class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(tcp::socket socket) : socket_(std::move(socket)) {}

  void read_some(asio::mutable_buffer buffer, IoHandler handler) override {
    socket_.async_read_some(buffer, std::move(handler));
  }
  void write_some(WriteBuffers buffers, IoHandler handler) override {
    socket_.async_write_some(buffers, std::move(handler));
  }
  void teardown(beast::role_type role, DoneHandler handler) override {
    beast::websocket::async_teardown(role, socket_, on_executor(socket_, std::move(handler)));
  }
  tcp::socket& socket() override { return socket_; }

 private:
  tcp::socket socket_;
};

// ssl::stream writes only the first buffer of a sequence; flat_stream
// joins small ones first, so that a WebSocket frame's header and payload
// go out in one record.
class TlsTransport final : public Transport {
 public:
  TlsTransport(tcp::socket socket, ssl::context& context) : stream_(std::move(socket), context) {}

  ssl::stream<tcp::socket>& tls() { return stream_.next_layer(); }

  void read_some(asio::mutable_buffer buffer, IoHandler handler) override {
    stream_.async_read_some(buffer, std::move(handler));
  }
  void write_some(WriteBuffers buffers, IoHandler handler) override {
    stream_.async_write_some(buffers, std::move(handler));
  }
  void teardown(beast::role_type role, DoneHandler handler) override {
    using beast::websocket::async_teardown;
    // Called unqualified, so that argument-dependent lookup can add an overload for this stream
    // type to the general ones in beast::websocket.
    async_teardown(role, stream_, on_executor(socket(), std::move(handler)));
  }
  // Two layers down: flat_stream holds the ssl::stream, which holds the socket.
  tcp::socket& socket() override { return stream_.next_layer().next_layer(); }

 private:
  beast::flat_stream<ssl::stream<tcp::socket>> stream_;
};

ssl::context& client_context() {
  // Set up on the first call, then shared by the TLS connections made here, so anything that
  // depends on the host has to be set on the connection and not on this context.
  static ssl::context context = [] {
    ssl::context ctx(ssl::context::tls_client);
    ctx.set_default_verify_paths();
    ctx.set_verify_mode(ssl::verify_peer);
    return ctx;
  }();
  return context;
}

}  // namespace

std::unique_ptr<Transport> tcp_transport(tcp::socket socket) {
  return std::make_unique<TcpTransport>(std::move(socket));
}

// The coroutine keeps only a reference to `host` and does not start until it is awaited, so the
// string must live until then.
asio::awaitable<std::unique_ptr<Transport>> tls_client_transport(tcp::socket socket, const std::string& host) {
  auto transport = std::make_unique<TlsTransport>(std::move(socket), client_context());
  // The server name travels in the first handshake message, so it has to be set before the
  // handshake starts.
  if (!SSL_set_tlsext_host_name(transport->tls().native_handle(), host.c_str()))
    throw boost::system::system_error(ErrorCode(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
  // verify_peer alone checks only the certificate chain; this callback also requires the
  // certificate to be issued for `host`.
  transport->tls().set_verify_callback(ssl::host_name_verification(host));
  auto [ec] = co_await transport->tls().async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (ec) throw boost::system::system_error(ec);
  co_return transport;
}

}  // namespace yarra::net
