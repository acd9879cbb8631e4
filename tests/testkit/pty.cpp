/*
 * Opens a pseudo-terminal and drains its master end on a thread, so that writers do not stall on a
 * full buffer. The thread ends once the last slave descriptor is closed, so both output() and the
 * destructor close theirs before joining.
 */
#include "tests/testkit/pty.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace yarra::testkit {

Pty::Pty(unsigned short cols, unsigned short rows) {
  winsize ws{};
  ws.ws_col = cols;
  ws.ws_row = rows;
  if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
  // Children get the terminal only where a test puts it.
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      out_.append(buf, static_cast<std::size_t>(n));
    }
  });
}

Pty::~Pty() {
  if (slave_ >= 0) ::close(slave_);
  if (reader_.joinable()) reader_.join();
  ::close(master_);
}

std::string Pty::output() {
  // A second call skips this and returns the same text. The join must precede reading out_, which
  // no lock guards.
  if (slave_ >= 0) {
    ::tcdrain(slave_);
    ::close(slave_);
    slave_ = -1;
    reader_.join();
  }
  return out_;
}

}  // namespace yarra::testkit
