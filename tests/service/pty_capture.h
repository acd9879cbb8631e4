#pragma once
// Puts a pseudo-terminal behind standard error while alive, so that what
// the progress bar draws can be read back.
#include <unistd.h>

#include <string>

#include "tests/testkit/pty.h"

namespace yarra::testservice {

class PtyCapture {
 public:
  PtyCapture() : saved_(::dup(2)) { ::dup2(pty_.fd(), 2); }
  PtyCapture(const PtyCapture&) = delete;
  PtyCapture& operator=(const PtyCapture&) = delete;
  ~PtyCapture() { stop(); }

  // Gives standard error back and returns everything drawn.
  std::string stop() {
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    return pty_.output();
  }

 private:
  testkit::Pty pty_{300, 50};
  int saved_;
};

}  // namespace yarra::testservice
