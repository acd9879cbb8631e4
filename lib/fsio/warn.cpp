#include "fsio/warn.h"

#include <unistd.h>

#include <cerrno>

namespace yarra::fsio {

void warn(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace yarra::fsio
