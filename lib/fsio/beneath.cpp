/*
 * Writes files below a root by first getting a descriptor for the parent directory and then
 * handing it, with the bare file name, to the publisher. The path text is checked before anything
 * is opened or created. The parent then comes from a short list of directories kept open, from one
 * openat2 call, or from a walk that opens and creates one component at a time; the last two refuse
 * links. If the publisher gives no status, every kept descriptor is dropped and the write is tried
 * once more.
 */
#include "lib/fsio/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "lib/codec/quote.h"
#include "lib/fsio/fsio.h"
#include "lib/fsio/publish.h"

namespace yarra::fsio {
namespace {

// The components of `rel` that name something, or none when `rel` is not
// a plain relative path.
std::vector<std::string> components(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return {};
  std::vector<std::string> out;
  while (!rel.empty()) {
    const std::size_t slash = rel.find('/');
    const std::string_view part = rel.substr(0, slash);
    if (part == "..") return {};
    // "a//./b" gives a and b. A path such as "./" gives nothing, which callers treat like a
    // refused one.
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return out;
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
      fail_create(ELOOP, shown);
    if (err != ENOENT) fail_create(err, shown);
    // EEXIST means someone else made the name first; either way the loop opens it again under the
    // same no-link rule.
    if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) fail(errno, "create directory", shown);
  }
}

// The directory `parent` below `root` in one call. -1 when the kernel (or
// a sandbox) has no openat2 or a directory is missing.
int open_with_openat2(int root, const std::string& parent, const std::string& shown) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, root, parent.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  // These errors send the caller on to open_by_component, which can create what is missing.
  if (errno == ENOSYS || errno == EPERM || errno == ENOENT) return -1;
  fail_create(errno == EXDEV || errno == ENOTDIR ? ELOOP : errno, shown);
}

// The same one component at a time, creating what is missing.
int open_by_component(int root, const std::vector<std::string>& parts, const std::string& shown) {
  std::optional<Fd> dir;
  int at = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // The argument is evaluated before emplace destroys the Fd it holds, so `at` is still open
    // during the lookup.
    dir.emplace(open_dir_at(at, parts[i], shown));
    at = dir->get();
  }
  // Needs at least two parts, or `dir` would be empty; parent_fd answers a single part with the
  // root itself.
  return dir->release();
}

std::vector<std::string> checked_components(const std::string& root, std::string_view rel) {
  const auto refusing = [rel] { return "refusing to write " + codec::quote(rel) + ":"; };
  // Checked first, because system calls would end the path at the NUL and act on a shorter name.
  if (rel.find('\0') != std::string_view::npos)
    throw std::system_error(EINVAL, std::generic_category(), refusing() + " the path holds a NUL byte");
  std::vector<std::string> parts = components(rel);
  if (parts.empty()) fail(EINVAL, refusing() + " the path leaves the directory", root);
  return parts;
}

}  // namespace

bool can_write_beneath(std::string_view rel) {
  return rel.find('\0') == std::string_view::npos && !components(rel).empty();
}

// At least one directory is kept, since parent_fd drops the last entry of a full list and a limit
// of zero would make it do so on an empty one.
Beneath::Beneath(std::string root, bool openat2, std::size_t kept_dirs)
    : root_(std::move(root)), openat2_(openat2), kept_dirs_(std::max<std::size_t>(kept_dirs, 1)) {}

Beneath::Beneath(Beneath&& other) noexcept
    : root_(std::move(other.root_)),
      openat2_(other.openat2_),
      kept_dirs_(other.kept_dirs_),
      root_fd_(std::exchange(other.root_fd_, -1)),
      dirs_(std::move(other.dirs_)),
      publisher_(other.publisher_) {
  // The destructor closes whatever is listed, and these descriptors now belong to the new object.
  other.dirs_.clear();
}

Beneath::~Beneath() { forget(); }

// Leaves the object usable: the next write opens the root and the parents anew.
void Beneath::forget() {
  for (const auto& dir : dirs_) ::close(dir.second);
  dirs_.clear();
  if (root_fd_ >= 0) ::close(std::exchange(root_fd_, -1));
}

int Beneath::root_fd() {
  if (root_fd_ >= 0) return root_fd_;
  create_dirs(root_);
  root_fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd_ < 0) fail(errno, "open directory", root_);
  return root_fd_;
}

// The descriptor returned stays owned by this object, so callers must not close it, and a later
// call may.
int Beneath::parent_fd(const std::vector<std::string>& parts, const std::string& shown) {
  if (parts.size() == 1) return root_fd();
  std::string parent;
  // For a, b and c.md the key is "a/b". It is built from the cleaned parts, so "a//b/c.md" finds
  // the same entry.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent += (i ? "/" : "") + parts[i];
  auto kept = std::find_if(dirs_.begin(), dirs_.end(), [&](const auto& dir) { return dir.first == parent; });
  if (kept != dirs_.end()) {
    // Moves the entry to the front and keeps the order of the rest, so the one unused for longest
    // stays last.
    std::rotate(dirs_.begin(), kept, kept + 1);
    return dirs_.front().second;
  }
  int fd = openat2_ ? open_with_openat2(root_fd(), parent, shown) : -1;
  if (fd < 0) fd = open_by_component(root_fd(), parts, shown);
  // Room is made only after the open has succeeded, so a failed one costs no kept directory.
  if (dirs_.size() >= kept_dirs_) {
    ::close(dirs_.back().second);
    dirs_.pop_back();
  }
  dirs_.emplace(dirs_.begin(), std::move(parent), fd);
  return fd;
}

struct stat Beneath::write(std::string_view rel, std::string_view data) {
  const std::vector<std::string> parts = checked_components(root_, rel);
  const std::string shown = join(root_, rel);
  if (auto st = publisher_.write(parent_fd(parts, shown), parts.back(), data, shown)) return *st;
  // A kept directory was removed (or moved away and removed): find the
  // path anew, creating what is missing.
  forget();
  if (auto st = publisher_.write(parent_fd(parts, shown), parts.back(), data, shown)) return *st;
  // A second miss is reported rather than tried again, so the call cannot loop while directories
  // keep vanishing.
  fail_create(ENOENT, shown);
}

// Uses a Beneath for this one call, so its descriptors are closed on return and none is reused.
struct stat write_beneath(const std::string& root, std::string_view rel, std::string_view data) {
  return Beneath(root).write(rel, data);
}

struct stat write_beneath_by_component(const std::string& root, std::string_view rel, std::string_view data) {
  return Beneath(root, false).write(rel, data);
}

}  // namespace yarra::fsio
