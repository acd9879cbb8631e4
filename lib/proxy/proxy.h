#pragma once
// The HTTP proxy a connection to the service goes through. It is chosen
// from the environment by the rules libcurl applies to the translation
// request, so that the stream takes the same way as the request.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace yarra::proxy {

// what() names the proxy by its address without credentials.
struct ProxyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Proxy {
  std::string host;  // brackets of an IPv6 literal removed
  std::string port;
  std::string authorization;  // "Basic ..." from the address's user:password, or empty
  std::string shown;          // "http://host:port", for messages
};

using Getenv = std::function<const char*(const char*)>;

// The proxy for a connection to `host` of an address whose scheme is
// "http" or "https", or nothing for a direct one. The scheme's variable
// comes first (http_proxy, only in lower case; https_proxy, then
// HTTPS_PROXY), then all_proxy and ALL_PROXY; no_proxy (or NO_PROXY) can
// exempt the host. An empty variable means no proxy. Throws ProxyError for
// an address that is not a usable http:// proxy.
std::optional<Proxy> for_host(std::string_view scheme, std::string_view host, const Getenv& getenv = std::getenv);

// Whether the no_proxy list (names, domains, IP addresses and CIDR ranges,
// separated by commas or blanks; "*" alone for every host) exempts `host`.
bool exempt(std::string_view no_proxy, std::string_view host);

// Over `socket`, connected to the proxy, asks for a tunnel to host:port
// (HTTP CONNECT) and waits for the proxy's 2xx. Throws ProxyError.
boost::asio::awaitable<void> tunnel(boost::asio::ip::tcp::socket& socket, const Proxy& proxy, std::string_view host,
                                    std::string_view port);

}  // namespace yarra::proxy
