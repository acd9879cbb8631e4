#pragma once
// Writing many files below one directory without ever leaving it: a
// symbolic link in a path (a repository can carry one) would send the write
// elsewhere.
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/fsio/publish.h"

namespace yarra::fsio {

// Whether Beneath::write would take `rel`: relative, naming something, with
// no ".." component and no NUL byte.
bool can_write_beneath(std::string_view rel);

// Writes files below `root` as write_beneath does, and keeps the root and
// the last few parent directories open, so that a run of files in the same
// folders costs no path resolution beyond their own names. A kept
// directory was reached without a link when it was opened; a directory
// removed meanwhile is opened again. Not for use by two threads at once.
class Beneath {
 public:
  // `openat2` false resolves one component at a time, as on kernels
  // without openat2. `kept_dirs` parent directories stay open at most:
  // results come folder by folder, and a few dozen languages on several
  // writers must stay well below the descriptor limit.
  explicit Beneath(std::string root, bool openat2 = true, std::size_t kept_dirs = 8);
  Beneath(const Beneath&) = delete;
  Beneath& operator=(const Beneath&) = delete;
  Beneath(Beneath&& other) noexcept;
  Beneath& operator=(Beneath&&) = delete;
  ~Beneath();

  // Writes `data` to `rel`, never showing a partly written file there (see
  // Publisher), and gives the file's status after writing. Throws std::system_error:
  // ELOOP for a link anywhere in `rel`, EINVAL for a `rel` that is empty,
  // absolute, holds a ".." component or a NUL byte (its text says which).
  struct stat write(std::string_view rel, std::string_view data);

 private:
  int root_fd();
  int parent_fd(const std::vector<std::string>& parts, const std::string& shown);
  void forget();

  std::string root_;
  bool openat2_;
  std::size_t kept_dirs_;
  int root_fd_ = -1;
  // Parent directories relative to the root, the last used first.
  std::vector<std::pair<std::string, int>> dirs_;
  Publisher publisher_;
};

}  // namespace yarra::fsio
