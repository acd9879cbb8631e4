#pragma once
// For targets whose code warns or logs: the lines about bad input would
// drown the fuzzer's own output. Standard error is left alone where the
// code only warns there, so that crash reports stay visible.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

inline void silence_fd_once(int fd) {
  int null_fd = ::open("/dev/null", O_WRONLY);
  if (null_fd < 0 || ::dup2(null_fd, fd) < 0) std::abort();
  ::close(null_fd);
}

// The program's log goes to standard output.
inline void silence_stdout_once() {
  static const bool done = (silence_fd_once(STDOUT_FILENO), true);
  (void)done;
}

inline void silence_stderr_once() {
  static const bool done = (silence_fd_once(STDERR_FILENO), true);
  (void)done;
}
