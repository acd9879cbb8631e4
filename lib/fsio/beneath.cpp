// Writing a file below a directory without ever leaving it: a symbolic link
// in the path (a repository can carry one) would send the write elsewhere.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "lib/fsio/fsio.h"

namespace yarra::fsio {
namespace {

[[noreturn]] void fail_open(int err, const std::string& path) {
  if (err == ELOOP) fail(err, "refusing to write through a symbolic link:", path);
  fail(err, "create", path);
}

// The components of `rel` that name something, or none when `rel` is not
// a plain relative path.
std::vector<std::string> components(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.find('\0') != std::string_view::npos) return {};
  std::vector<std::string> out;
  while (!rel.empty()) {
    const std::size_t slash = rel.find('/');
    const std::string_view part = rel.substr(0, slash);
    if (part == "..") return {};
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return out;
}

int open_root(const std::string& root) {
  create_dirs(root);
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail(errno, "open directory", root);
  return fd;
}

// The directory `name` in `dir`, created when missing; a link is refused.
int open_dir_at(int dir, const std::string& name, const std::string& shown) {
  for (;;) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    const int err = errno;
    // With O_DIRECTORY a link reads as "not a directory".
    struct stat st {};
    if (err == ENOTDIR && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      fail_open(ELOOP, shown);
    if (err != ENOENT) fail_open(err, shown);
    if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) fail(errno, "create directory", shown);
  }
}

// The directory that holds the last of `parts`, opened one component at a
// time; a link is refused.
int open_parent_by_component(const std::string& root, const std::vector<std::string>& parts, const std::string& shown) {
  std::optional<Fd> dir;
  dir.emplace(open_root(root));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) dir.emplace(open_dir_at(dir->get(), parts[i], shown));
  return dir->release();
}

// The same in one call when every directory exists. -1 when the kernel (or
// a sandbox) has no openat2 or a directory is missing.
int open_parent_with_openat2(const std::string& root, const std::vector<std::string>& parts, const std::string& shown) {
  Fd dir(open_root(root));
  if (parts.size() == 1) return dir.release();
  std::string parent;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent += (i ? "/" : "") + parts[i];
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, dir.get(), parent.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  if (errno == ENOSYS || errno == EPERM || errno == ENOENT) return -1;
  fail_open(errno == EXDEV || errno == ENOTDIR ? ELOOP : errno, shown);
}

// Writes `name` in `dir` through a temporary file that then replaces it, so
// that a failed write (a full disk) leaves the old file whole.
struct stat replace_at(int raw_dir, const std::string& name, std::string_view data, const std::string& shown) {
  Fd dir(raw_dir);
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) fail_open(ELOOP, shown);
  static std::atomic<unsigned> counter{0};
  const std::string tmp = name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  Fd fd(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) fail_open(errno, shown);
  try {
    write_all(fd.get(), data, shown);
    if (::fstat(fd.get(), &st) != 0) fail(errno, "stat", shown);
    if (::close(fd.release()) != 0) fail(errno, "close", shown);
    if (::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0) fail(errno, "rename", shown);
  } catch (...) {
    ::unlinkat(dir.get(), tmp.c_str(), 0);
    throw;
  }
  return st;
}

std::vector<std::string> checked_components(const std::string& root, std::string_view rel) {
  std::vector<std::string> parts = components(rel);
  if (parts.empty()) fail(EINVAL, "refusing to write a path that leaves its directory:", root);
  return parts;
}

}  // namespace

struct stat write_beneath(const std::string& root, std::string_view rel, std::string_view data) {
  const std::vector<std::string> parts = checked_components(root, rel);
  const std::string shown = join(root, rel);
  int dir = open_parent_with_openat2(root, parts, shown);
  if (dir < 0) dir = open_parent_by_component(root, parts, shown);
  return replace_at(dir, parts.back(), data, shown);
}

struct stat write_beneath_by_component(const std::string& root, std::string_view rel, std::string_view data) {
  const std::vector<std::string> parts = checked_components(root, rel);
  const std::string shown = join(root, rel);
  return replace_at(open_parent_by_component(root, parts, shown), parts.back(), data, shown);
}

}  // namespace yarra::fsio
