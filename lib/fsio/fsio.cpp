#include "lib/fsio/fsio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "lib/codec/utf8.h"
#include "lib/fsio/regular.h"

namespace yarra::fsio {
namespace {

std::string parent_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash);
}

}  // namespace

void fail(int err, std::string_view what, const std::string& path) {
  std::string txt(what);
  txt += ' ';
  txt += path;
  throw std::system_error(err, std::generic_category(), txt);
}

void fail_create(int err, const std::string& path) {
  if (err == ELOOP) fail(err, "refusing to write through a symbolic link:", path);
  fail(err, "create", path);
}

int try_write_all(int fd, std::string_view data, std::size_t piece) {
  if (piece == 0) piece = data.size();
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), std::min(piece, data.size()));
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing would loop for ever.
    if (n <= 0) return n == 0 ? EIO : errno;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void write_all(int fd, std::string_view data, const std::string& path) {
  // 8 KiB pieces: the same write pattern as a buffered writer, without
  // copying the data into a buffer first.
  if (int err = try_write_all(fd, data, 8192)) fail(err, "write", path);
}

std::string read_file(const std::string& path) { return read_file_at(AT_FDCWD, path.c_str(), path); }

namespace {

std::string read_open(const Fd& fd, const struct stat& st, const std::string& path) {
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "read", path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::string read_file_at(int dir_fd, const char* name, const std::string& path) {
  struct stat st {};
  Fd fd(open_regular(dir_fd, name, path, &st));
  return read_open(fd, st, path);
}

std::optional<std::string> read_file_at_if_present(int dir_fd, const char* name, const std::string& path) {
  struct stat st {};
  Fd fd(open_regular_if_present(dir_fd, name, path, &st));
  if (fd.get() < 0) return std::nullopt;
  return read_open(fd, st, path);
}

void check_utf8(std::string_view txt, const std::string& path) {
  if (!codec::is_utf8(txt)) {
    throw std::system_error(EILSEQ, std::generic_category(), "stream did not contain valid UTF-8: " + path);
  }
}

std::string read_utf8(const std::string& path) {
  std::string txt = read_file(path);
  check_utf8(txt, path);
  return txt;
}

void create_dirs(const std::string& dir) {
  if (dir.empty()) return;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    fail(ENOTDIR, "create directory", dir);
  }
  create_dirs(parent_of(dir));
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) fail(errno, "create directory", dir);
}

void write_file(const std::string& path, std::string_view data) {
  create_dirs(parent_of(path));
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) fail(errno, "create", path);
  write_all(fd.get(), data, path);
  if (::close(fd.release()) != 0) fail(errno, "close", path);
}

void replace_file(const std::string& path, std::string_view data, bool make_dirs) {
  if (make_dirs) create_dirs(parent_of(path));
  static std::atomic<unsigned> counter{0};
  std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) fail(errno, "create", tmp);
  try {
    write_all(fd.get(), data, tmp);
    if (::close(fd.release()) != 0) fail(errno, "close", tmp);
    // The replaced file keeps its permissions: a read-only record stays
    // read-only and is refused, as writing it in place would be.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) fail(EACCES, "write", path);
    if (::rename(tmp.c_str(), path.c_str()) != 0) fail(errno, "rename", path);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

std::string join(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() != '/') out += '/';
  out += b;
  return out;
}

}  // namespace yarra::fsio
