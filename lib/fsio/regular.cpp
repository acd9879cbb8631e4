#include "lib/fsio/regular.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace yarra::fsio {
namespace {

class FileTypeCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file type"; }
  std::string message(int) const override { return "not a regular file"; }
};

const std::error_category& file_type() {
  static const FileTypeCategory category;
  return category;
}

}  // namespace

int open_regular_if_present(int dir_fd, const char* path, const std::string& shown, struct stat* out) {
  int fd = ::openat(dir_fd, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return -1;
    throw std::system_error(err, std::generic_category(), "open " + shown);
  }
  struct stat st {};
  int err = ::fstat(fd, &st) != 0 ? errno : 0;
  if (err == 0 && S_ISREG(st.st_mode)) {
    if (out) *out = st;
    return fd;
  }
  ::close(fd);
  if (err != 0) throw std::system_error(err, std::generic_category(), "stat " + shown);
  if (S_ISDIR(st.st_mode)) throw std::system_error(EISDIR, std::generic_category(), "read " + shown);
  throw std::system_error(1, file_type(), "read " + shown);
}

int open_regular(int dir_fd, const char* path, const std::string& shown, struct stat* out) {
  int fd = open_regular_if_present(dir_fd, path, shown, out);
  if (fd < 0) throw std::system_error(ENOENT, std::generic_category(), "open " + shown);
  return fd;
}

}  // namespace yarra::fsio
