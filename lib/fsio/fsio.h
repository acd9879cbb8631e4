#pragma once
// The one place that reads and writes whole files. Errors are
// std::system_error with the failing path in the text.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace yarra::fsio {

// An open file descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Throws the std::system_error for `err` that says "<what> <path>".
[[noreturn]] void fail(int err, std::string_view what, const std::string& path);

// The same for a file that could not be created; ELOOP says that a
// symbolic link was refused.
[[noreturn]] void fail_create(int err, const std::string& path);

// Writes all of `data` to `fd`, in pieces of at most `piece` bytes (0: as
// much as the system takes at once), going on after a signal. Gives 0, or
// the errno of the write that failed; a write that takes nothing is EIO.
int try_write_all(int fd, std::string_view data, std::size_t piece = 0);

// The same in 8 KiB pieces; `path` names the file in errors.
void write_all(int fd, std::string_view data, const std::string& path);

// Reads the whole file as bytes.
std::string read_file(const std::string& path);

// Reads the whole file `name` in the open directory `dir_fd`; `path`
// names it in errors.
std::string read_file_at(int dir_fd, const char* name, const std::string& path);

// The same, but nothing when there is no such file, without throwing.
std::optional<std::string> read_file_at_if_present(int dir_fd, const char* name, const std::string& path);

// Reads the whole file and checks that it is valid UTF-8; invalid text is
// an error like a failed read ("stream did not contain valid UTF-8").
std::string read_utf8(const std::string& path);
// The check of read_utf8() on text read from `path` by other means.
void check_utf8(std::string_view txt, const std::string& path);

// Creates the parent directories (0777 before the umask), then creates or
// truncates the file (0666 before the umask) and writes `data` through an
// 8 KiB buffer.
void write_file(const std::string& path, std::string_view data);

// Writes `data` to the file `rel` below the directory `root`, creating
// `root` and the directories between them when missing. `root` may be
// reached through symbolic links, `rel` never: a link in any of its
// components is refused (ELOOP), and so is a `rel` that is empty, absolute,
// holds a ".." component or a NUL byte (EINVAL). Gives the file's status
// after writing. The file is written through a temporary file beside it
// that then replaces it, so a failed write leaves the old file whole.
struct stat write_beneath(const std::string& root, std::string_view rel, std::string_view data);

// The same without openat2, one component at a time, as on kernels that
// lack it.
struct stat write_beneath_by_component(const std::string& root, std::string_view rel, std::string_view data);

// Like write_file, but through a temporary file in the same directory that
// then replaces `path`, so that a failed or interrupted write leaves the old
// file whole. The directory itself is created only when `make_dirs` is set.
void replace_file(const std::string& path, std::string_view data, bool make_dirs = true);

// Creates `dir` and every missing ancestor (0777 before the umask).
void create_dirs(const std::string& dir);

// The path `a` joined with `b` by a "/" (no "/" doubled when `a` ends in one).
std::string join(std::string_view a, std::string_view b);

}  // namespace yarra::fsio
