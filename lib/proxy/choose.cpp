/*
 * Decides from environment variables, read through the caller's getenv, whether a host is reached
 * through a proxy and which one. for_host asks exempt first, so a no_proxy match wins over every
 * proxy setting; otherwise the first variable that is set goes to parse, which splits it into
 * host, port, a printable address and an optional Basic credential. Text that is not a valid URL,
 * or a scheme other than http, ends in ProxyError.
 */
#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <cctype>
#include <charconv>
#include <memory>

#include "lib/proxy/proxy.h"

namespace ip = boost::asio::ip;

namespace yarra::proxy {
namespace {

bool same_text(std::string_view a, std::string_view b) {
  // The casts matter: std::tolower is undefined for a negative char, which a byte above 127 can
  // be.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view without_trailing_dot(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return name;
}

bool name_matches(std::string_view host, std::string_view entry) {
  if (entry.starts_with('.')) entry.remove_prefix(1);
  entry = without_trailing_dot(entry);
  if (entry.empty()) return false;
  if (host.size() == entry.size()) return same_text(host, entry);
  return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
         same_text(host.substr(host.size() - entry.size()), entry);
}

bool address_matches(const ip::address& host, std::string_view entry) {
  const std::size_t slash = entry.find('/');
  boost::system::error_code ec;
  const ip::address base = ip::make_address(std::string(entry.substr(0, slash)), ec);
  // Mixed families stop here, since to_v4 and to_v6 below throw on the wrong kind.
  if (ec || base.is_v4() != host.is_v4()) return false;
  if (slash == std::string_view::npos) return base == host;
  unsigned bits = 0;
  const std::string_view digits = entry.substr(slash + 1);
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
  if (err != std::errc() || end != digits.data() + digits.size()) return false;
  if (host.is_v4()) {
    if (bits > 32) return false;
    return ip::network_v4(base.to_v4(), static_cast<unsigned short>(bits)).canonical() ==
           ip::network_v4(host.to_v4(), static_cast<unsigned short>(bits)).canonical();
  }
  if (bits > 128) return false;
  return ip::network_v6(base.to_v6(), static_cast<unsigned short>(bits)).canonical() ==
         ip::network_v6(host.to_v6(), static_cast<unsigned short>(bits)).canonical();
}

// A variable set to empty text counts as set, so an empty no_proxy hides NO_PROXY.
const char* first_set(const Getenv& getenv, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const char* value = getenv(name)) return value;
  }
  return nullptr;
}

std::string base64(std::string_view bytes) {
  // Four characters for every three bytes begun: 4 bytes give 8. EVP_EncodeBlock also writes a
  // NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  return out;
}

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> part(const Url& url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url.get(), which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// The variable's text may carry credentials: no message repeats it.
Proxy parse(std::string_view variable, std::string txt) {
  if (txt.find("://") == std::string::npos) txt = "http://" + txt;
  Url url(curl_url(), &curl_url_cleanup);
  if (!url) throw ProxyError("cannot create a URL handle for the proxy address");
  // The flag lets schemes curl does not support parse too, so that the check below can name them
  // in its message.
  if (curl_url_set(url.get(), CURLUPART_URL, txt.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    throw ProxyError(std::string("the proxy address in ") + std::string(variable) + " is not a valid URL");
  Proxy proxy;
  proxy.host = part(url, CURLUPART_HOST).value_or("");
  // An IPv6 host is kept bare, "::1" for "[::1]"; only the shown form gets its brackets back.
  if (proxy.host.starts_with('[') && proxy.host.ends_with(']'))
    proxy.host = proxy.host.substr(1, proxy.host.size() - 2);
  proxy.port = part(url, CURLUPART_PORT).value_or("1080");
  const bool v6 = proxy.host.find(':') != std::string::npos;
  const std::string scheme = part(url, CURLUPART_SCHEME).value_or("http");
  // Put together from the parts, without user or password, so it can appear in messages.
  proxy.shown = scheme + "://" + (v6 ? "[" + proxy.host + "]" : proxy.host) + ":" + proxy.port;
  if (scheme != "http")
    throw ProxyError("the proxy " + proxy.shown + " in " + std::string(variable) +
                     " is not an http:// proxy, the only kind the stream can go through");
  // Percent escapes are decoded before encoding: "a%40b" is sent as "a@b". A missing password
  // leaves "user:".
  if (const auto user = part(url, CURLUPART_USER, CURLU_URLDECODE)) {
    proxy.authorization = "Basic " + base64(*user + ":" + part(url, CURLUPART_PASSWORD, CURLU_URLDECODE).value_or(""));
  }
  return proxy;
}

}  // namespace

bool exempt(std::string_view no_proxy, std::string_view host) {
  // The star counts only as the whole value, not as one entry of a list.
  if (no_proxy == "*") return true;
  host = without_trailing_dot(host);
  boost::system::error_code ec;
  const ip::address address = ip::make_address(std::string(host), ec);
  const bool is_address = !ec;
  constexpr std::string_view separators = ", \t";
  std::size_t at = 0;
  while ((at = no_proxy.find_first_not_of(separators, at)) != std::string_view::npos) {
    std::size_t end = no_proxy.find_first_of(separators, at);
    if (end == std::string_view::npos) end = no_proxy.size();
    const std::string_view entry = no_proxy.substr(at, end - at);
    // A literal address is compared by value, so two spellings of one IPv6 address match; a name
    // is never resolved to test it against address entries.
    if (is_address ? address_matches(address, entry) : name_matches(host, entry)) return true;
    at = end;
  }
  return false;
}

std::optional<Proxy> for_host(std::string_view scheme, std::string_view host, const Getenv& getenv) {
  if (const char* no_proxy = first_set(getenv, {"no_proxy", "NO_PROXY"}); no_proxy && exempt(no_proxy, host))
    return std::nullopt;
  const bool tls = scheme == "https";
  const char* variable = tls ? "https_proxy" : "http_proxy";
  const char* value = getenv(variable);
  // The assignment inside the call keeps `variable` on the name that supplied the value, for
  // parse's messages. HTTP_PROXY is not read for plain http; under CGI that name can come from a
  // request's Proxy header.
  if (!value && tls) value = getenv(variable = "HTTPS_PROXY");
  if (!value) value = getenv(variable = "all_proxy");
  if (!value) value = getenv(variable = "ALL_PROXY");
  // An empty value ends the search as well: https_proxy="" means a direct connection even when
  // all_proxy is set.
  if (!value || !*value) return std::nullopt;
  return parse(variable, value);
}

}  // namespace yarra::proxy
