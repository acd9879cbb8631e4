#include "lib/fsio/publish.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "lib/fsio/fsio.h"

namespace yarra::fsio {
namespace {

std::string temporary_name(const std::string& name) {
  static const std::string pid = std::to_string(::getpid());
  static std::atomic<unsigned> counter{0};
  return name + ".tmp." + pid + "." + std::to_string(counter++);
}

// A link at the name would send the replacement's rename through it.
void refuse_link_at(int dir, const std::string& name, const std::string& shown) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) fail_create(ELOOP, shown);
}

// Renames `tmp` over `name`, or removes it when that fails.
void rename_over(int dir, const std::string& tmp, const std::string& name, const std::string& shown) {
  if (::renameat(dir, tmp.c_str(), dir, name.c_str()) == 0) return;
  const int err = errno;
  ::unlinkat(dir, tmp.c_str(), 0);
  fail(err, "rename", shown);
}

// The status of the open file after writing `data`: once it is closed, its
// name may already be another's.
struct stat write_status(Fd& fd, std::string_view data, const std::string& shown) {
  write_all(fd.get(), data, shown);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(errno, "stat", shown);
  return st;
}

// Through a temporary name beside `name`, which is no symbolic link.
std::optional<struct stat> replace_named(int dir, const std::string& name, std::string_view data,
                                         const std::string& shown) {
  const std::string tmp = temporary_name(name);
  Fd fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0 && errno == ENOENT) return std::nullopt;
  if (fd.get() < 0) fail_create(errno, shown);
  struct stat st {};
  try {
    st = write_status(fd, data, shown);
    if (::close(fd.release()) != 0) fail(errno, "close", shown);
  } catch (...) {
    ::unlinkat(dir, tmp.c_str(), 0);
    throw;
  }
  rename_over(dir, tmp, name, shown);
  return st;
}

// The same as on file systems without unnamed files.
std::optional<struct stat> write_named(int dir, const std::string& name, std::string_view data,
                                       const std::string& shown) {
  refuse_link_at(dir, name, shown);
  return replace_named(dir, name, data, shown);
}

}  // namespace

Publisher::Linked Publisher::link(int fd, int dir, const std::string& name) {
  if (!through_proc_) {
    if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return Linked::Yes;
    if (errno == EEXIST) return Linked::Taken;
    // Kernels that keep AT_EMPTY_PATH to CAP_DAC_READ_SEARCH say ENOENT.
    if (errno != ENOENT && errno != EPERM) return Linked::Refused;
  }
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    through_proc_ = true;
    return Linked::Yes;
  }
  return errno == EEXIST ? Linked::Taken : Linked::Refused;
}

std::optional<struct stat> Publisher::write(int dir, const std::string& name, std::string_view data,
                                            const std::string& shown) {
  if (unnamed_ && taken_) {
    // The last name was taken, so this one likely is too: looking first
    // saves writing the file unnamed only to rename it in all the same.
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) fail_create(ELOOP, shown);
      return replace_named(dir, name, data, shown);
    }
    taken_ = false;
  }
  if (!unnamed_) return write_named(dir, name, data, shown);
  Fd fd(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    // Not supported here: EOPNOTSUPP, or EISDIR from kernels that take
    // O_TMPFILE for O_DIRECTORY. Anything else (a removed directory, no
    // permission) the named way reports as it always has.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) unnamed_ = false;
    return write_named(dir, name, data, shown);
  }
  // Nothing to remove on failure: the unnamed file goes with its descriptor.
  const struct stat st = write_status(fd, data, shown);
  switch (link(fd.get(), dir, name)) {
    case Linked::Yes: break;
    case Linked::Taken: {
      taken_ = true;
      refuse_link_at(dir, name, shown);
      const std::string tmp = temporary_name(name);
      if (link(fd.get(), dir, tmp) != Linked::Yes) fail(errno, "create", shown);
      rename_over(dir, tmp, name, shown);
      break;
    }
    case Linked::Refused:
      // Also a directory removed since it was opened: the named way says
      // which, and the run goes on that way if it was the link.
      const std::optional<struct stat> named = write_named(dir, name, data, shown);
      if (named) unnamed_ = false;
      return named;
  }
  if (::close(fd.release()) != 0) fail(errno, "close", shown);
  return st;
}

}  // namespace yarra::fsio
