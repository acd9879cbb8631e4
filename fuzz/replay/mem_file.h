#pragma once
// For targets whose code reads a file by path: the input as a file in
// memory, named by its /proc path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/fsio/fsio.h"

class MemFile {
 public:
  explicit MemFile(std::string_view data) : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0 || yarra::fsio::try_write_all(fd_, data) != 0) std::abort();
  }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  ~MemFile() { ::close(fd_); }

  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};
