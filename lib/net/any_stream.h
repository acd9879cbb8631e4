#pragma once
// A TCP or TLS connection behind one type. Beast's WebSocket and HTTP
// operations are templates over the stream beneath them, and each of them
// pulls in the whole chain of operations below; over this one type they
// are compiled once, and the layers below once per kind of connection,
// in any_stream.cpp.
#include <array>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <cstddef>
#include <memory>
#include <string>

namespace yarra::net {

using ErrorCode = boost::system::error_code;
using IoHandler = boost::asio::any_completion_handler<void(ErrorCode, std::size_t)>;
using DoneHandler = boost::asio::any_completion_handler<void(ErrorCode)>;

// The first buffers of a sequence, copied: a write may write less than it
// was given, and more than a few buffers never come at once.
struct WriteBuffers {
  std::array<boost::asio::const_buffer, 16> items{};
  std::size_t count = 0;
  const boost::asio::const_buffer* begin() const { return items.data(); }
  const boost::asio::const_buffer* end() const { return items.data() + count; }
};

// One kind of connection.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void read_some(boost::asio::mutable_buffer buffer, IoHandler handler) = 0;
  virtual void write_some(WriteBuffers buffers, IoHandler handler) = 0;
  // Ends the connection the way a WebSocket endpoint in `role` ends it.
  virtual void teardown(boost::beast::role_type role, DoneHandler handler) = 0;
  // The TCP connection at the bottom.
  virtual boost::asio::ip::tcp::socket& socket() = 0;
};

std::unique_ptr<Transport> tcp_transport(boost::asio::ip::tcp::socket socket);

// The client side of TLS over a connected socket: the handshake with
// `host` as the server name, the certificate checked against the system's
// trusted roots and `host`. Throws boost::system::system_error.
boost::asio::awaitable<std::unique_ptr<Transport>> tls_client_transport(boost::asio::ip::tcp::socket socket,
                                                                        const std::string& host);

class AnyStream {
 public:
  using executor_type = boost::asio::any_io_executor;

  explicit AnyStream(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}

  executor_type get_executor() { return transport_->socket().get_executor(); }
  Transport& transport() { return *transport_; }
  boost::asio::ip::tcp::socket& socket() { return transport_->socket(); }

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(ErrorCode, std::size_t)>(StartRead{}, token, transport_.get(),
                                                                            first_nonempty(buffers));
  }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    WriteBuffers first;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && first.count < first.items.size(); ++it)
      first.items[first.count++] = boost::asio::const_buffer(*it);
    return boost::asio::async_initiate<Token, void(ErrorCode, std::size_t)>(StartWrite{}, token, transport_.get(),
                                                                            first);
  }

  // What Beast calls when a WebSocket times out.
  friend void beast_close_socket(AnyStream& stream);

 private:
  struct StartRead {
    void operator()(IoHandler handler, Transport* transport, boost::asio::mutable_buffer buffer) const;
  };
  struct StartWrite {
    void operator()(IoHandler handler, Transport* transport, const WriteBuffers& buffers) const;
  };

  template <typename MutableBuffers>
  static boost::asio::mutable_buffer first_nonempty(const MutableBuffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b(*it);
      if (b.size() != 0) return b;
    }
    return {};
  }

  std::unique_ptr<Transport> transport_;
};

// Found by Beast's WebSocket close and failure paths.
template <typename Handler>
void async_teardown(boost::beast::role_type role, AnyStream& stream, Handler&& handler) {
  stream.transport().teardown(role, DoneHandler(std::forward<Handler>(handler)));
}

}  // namespace yarra::net
