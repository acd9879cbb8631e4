#pragma once
// For targets whose code warns on standard error: the warnings about bad
// input would drown the fuzzer's own output.
#include <fcntl.h>
#include <unistd.h>

inline void silence_stderr_once() {
  static const bool done = [] {
    int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
    return true;
  }();
  (void)done;
}
