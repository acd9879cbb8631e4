#pragma once
// Puts a pseudo-terminal behind standard error while alive, so that what
// the progress bar draws can be read back.
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

namespace yarra::testservice {

class PtyCapture {
 public:
  PtyCapture() {
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 300;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    saved_ = dup(2);
    dup2(slave_, 2);
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return;
        std::lock_guard lock(mutex_);
        out_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  PtyCapture(const PtyCapture&) = delete;
  PtyCapture& operator=(const PtyCapture&) = delete;
  ~PtyCapture() { stop(); }

  // Gives standard error back and returns everything drawn.
  std::string stop() {
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
      close(slave_);
      reader_.join();
      close(master_);
    }
    std::lock_guard lock(mutex_);
    return out_;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  int saved_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string out_;
};

}  // namespace yarra::testservice
