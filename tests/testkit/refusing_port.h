#pragma once
// A port on 127.0.0.1 that refuses every connection while this lives.
#include <cstdint>

namespace yarra::testkit {

// Bound, so that no other process (a test service of a test running
// beside this one) is given the port, and never listened on, so that a
// connection to it is refused. A port that was listened on and then closed
// is free for anyone to take, and a client meant to be refused may then
// reach another test's service.
class RefusingPort {
 public:
  // Throws std::runtime_error when no socket can be bound.
  RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort();

  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace yarra::testkit
