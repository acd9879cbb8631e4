#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "lib/proxy/proxy.h"

namespace asio = boost::asio;

namespace yarra::proxy {
namespace {

// Far more than any proxy's answer to CONNECT; a bound for one that never
// ends its head.
constexpr std::size_t k_max_head = 16 * 1024;

std::string authority(std::string_view host, std::string_view port) {
  const bool v6 = host.find(':') != std::string_view::npos;
  return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::string(port);
}

}  // namespace

asio::awaitable<void> tunnel(asio::ip::tcp::socket& socket, const Proxy& proxy, std::string_view host,
                             std::string_view port) {
  const std::string target = authority(host, port);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (!proxy.authorization.empty()) request += "Proxy-Authorization: " + proxy.authorization + "\r\n";
  request += "\r\n";
  auto [write_error, written] =
      co_await asio::async_write(socket, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
  if (write_error) throw ProxyError("proxy " + proxy.shown + ": " + write_error.message());

  // Byte by byte, so that nothing after the head (the service's first
  // bytes) is taken from the socket.
  std::string head;
  while (!head.ends_with("\r\n\r\n")) {
    if (head.size() == k_max_head) throw ProxyError("proxy " + proxy.shown + " sent an answer head longer than 16 KiB");
    char c = 0;
    auto [read_error, n] = co_await asio::async_read(socket, asio::buffer(&c, 1), asio::as_tuple(asio::use_awaitable));
    if (read_error)
      throw ProxyError("proxy " + proxy.shown + " ended the connection before answering: " + read_error.message());
    head += c;
  }
  const std::string status_line = head.substr(0, head.find("\r\n"));
  const std::size_t space = status_line.find(' ');
  const std::string status = space == std::string::npos ? "" : status_line.substr(space + 1);
  if (!status_line.starts_with("HTTP/1.") || status.size() < 3 || status[0] != '2')
    throw ProxyError("proxy " + proxy.shown + " refused the tunnel to " + target + ": " +
                     (status.empty() ? status_line : status));
}

}  // namespace yarra::proxy
