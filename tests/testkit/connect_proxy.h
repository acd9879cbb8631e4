#pragma once
// A small HTTP proxy on 127.0.0.1 for tests: it tunnels CONNECT requests,
// forwards requests in absolute form, and records every request head.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yarra::testkit {

class ConnectProxy {
 public:
  struct Seen {
    std::string method;
    std::string target;
    std::string authorization;  // the Proxy-Authorization header, or empty
  };

  // Listens on a free port. With `authorization` (a whole header value such
  // as "Basic dTpw"), a request that does not carry exactly that is answered
  // 407.
  explicit ConnectProxy(std::string authorization = "");
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;
  ~ConnectProxy();

  std::uint16_t port() const;
  // "http://" userinfo "@" "127.0.0.1:" port; without userinfo, no "@".
  std::string address(std::string_view userinfo = "") const;
  std::vector<Seen> seen() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace yarra::testkit
