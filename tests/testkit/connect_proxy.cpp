#include "tests/testkit/connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace yarra::testkit {
namespace {

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int connect_to(const std::string& host, const std::string& port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string header(std::string_view head, std::string_view name) {
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon == name.size() && std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      std::string_view value = line.substr(colon + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      return std::string(value);
    }
    at = end;
  }
  return "";
}

}  // namespace

struct ConnectProxy::Impl {
  std::string authorization;
  int listen_fd = -1;
  int stop_pipe[2] = {-1, -1};
  std::uint16_t port = 0;
  mutable std::mutex mutex;
  std::vector<Seen> seen;
  std::vector<std::thread> threads;
  std::thread acceptor;

  // Waits until `fd` is readable; false once the proxy stops.
  bool wait(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return !(fds[1].revents & POLLIN);
  }

  void accept_loop() {
    while (wait(listen_fd)) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      threads.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  void serve(int client) {
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!wait(client)) return;
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t head_end = head.find("\r\n\r\n") + 4;
    std::string rest = head.substr(head_end);
    head.resize(head_end);
    const std::string line = head.substr(0, head.find("\r\n"));
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    Seen request{line.substr(0, sp1), line.substr(sp1 + 1, sp2 - sp1 - 1), header(head, "Proxy-Authorization")};
    {
      std::lock_guard lock(mutex);
      seen.push_back(request);
    }
    if (!authorization.empty() && request.authorization != authorization) {
      send_all(client,
               "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
               "Content-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    std::string authority = request.target;
    std::string forwarded;
    if (request.method != "CONNECT") {
      if (!authority.starts_with("http://")) return;
      authority.erase(0, 7);
      const std::size_t slash = authority.find('/');
      const std::string path = slash == std::string::npos ? "/" : authority.substr(slash);
      authority.resize(std::min(slash, authority.size()));
      forwarded = request.method + " " + path + line.substr(sp2) + head.substr(line.size()) + rest;
    }
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string::npos) return;
    const int upstream = connect_to(authority.substr(0, colon), authority.substr(colon + 1));
    if (upstream < 0) {
      send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    const bool ready = request.method == "CONNECT"
                           ? send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") && send_all(upstream, rest)
                           : send_all(upstream, forwarded);
    if (ready) relay(client, upstream);
    ::close(upstream);
  }

  // Copies bytes both ways until both sides have ended.
  void relay(int a, int b) const {
    bool open[2] = {true, true};
    char buf[16384];
    while (open[0] || open[1]) {
      pollfd fds[3] = {{open[0] ? a : -1, POLLIN, 0}, {open[1] ? b : -1, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) continue;
      if (fds[2].revents & POLLIN) return;
      for (int side = 0; side < 2; ++side) {
        if (!fds[side].revents) continue;
        const int from = side == 0 ? a : b;
        const int to = side == 0 ? b : a;
        const ssize_t n = ::recv(from, buf, sizeof buf, 0);
        if (n <= 0 || !send_all(to, std::string_view(buf, static_cast<std::size_t>(n)))) {
          open[side] = false;
          ::shutdown(to, SHUT_WR);
          if (n < 0) return;
        }
      }
    }
  }
};

ConnectProxy::ConnectProxy(std::string authorization) : impl_(std::make_unique<Impl>()) {
  impl_->authorization = std::move(authorization);
  if (::pipe2(impl_->stop_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (impl_->listen_fd < 0 || ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0 ||
      ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("the test proxy cannot listen");
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  (void)::write(impl_->stop_pipe[1], "x", 1);
  impl_->acceptor.join();
  for (auto& thread : impl_->threads) thread.join();
  ::close(impl_->listen_fd);
  ::close(impl_->stop_pipe[0]);
  ::close(impl_->stop_pipe[1]);
}

std::uint16_t ConnectProxy::port() const { return impl_->port; }

std::string ConnectProxy::address(std::string_view userinfo) const {
  return "http://" + (userinfo.empty() ? "" : std::string(userinfo) + "@") + "127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<ConnectProxy::Seen> ConnectProxy::seen() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

}  // namespace yarra::testkit
