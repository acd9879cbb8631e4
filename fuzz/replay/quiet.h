#pragma once
// For targets whose code warns or logs: the lines about bad input would
// drown the replay's and the fuzzer's own output.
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

// Under libFuzzer standard error carries the fuzzer's status and crash
// reports, so the warnings stay (scripts/fuzz sends them to a log file).
inline void silence_stderr_once() {
#ifndef YARRA_LIBFUZZER
  static const bool done = (silence_fd_once(STDERR_FILENO), true);
  (void)done;
#endif
}
