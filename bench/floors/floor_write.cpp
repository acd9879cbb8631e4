// floor_write OUT N [SIZE=2048] [THREADS=1] [MODE=trunc]: writes N files of
// SIZE bytes as OUT/dNNNNN/page-I.md, 50 to a folder, the names the result
// stream benchmark uses. The fastest this machine writes the files of a
// result stream; one thread is the figure to compare with, as the stream
// writes one result at a time. MODE:
//   trunc      create or truncate the file in place (a failed write loses the old one)
//   unlink     remove the old file first, then create it
//   rename     write a temporary file, rename it over the name
//   noreplace  the same, but renameat2(RENAME_NOREPLACE), over an existing
//              file a plain rename
//   tmpfile    an unnamed O_TMPFILE file in the folder, linked in with
//              linkat(AT_EMPTY_PATH); over an existing file linked under a
//              temporary name and renamed over
//   tmpfile-proc  the same, linked through /proc/self/fd
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/workers.h"

namespace {

enum class Mode { Trunc, Unlink, Rename, NoReplace, TmpFile, TmpFileProc };

struct ModeName {
  std::string_view name;
  Mode mode;
} const k_modes[] = {{"trunc", Mode::Trunc},         {"unlink", Mode::Unlink},   {"rename", Mode::Rename},
                     {"noreplace", Mode::NoReplace}, {"tmpfile", Mode::TmpFile}, {"tmpfile-proc", Mode::TmpFileProc}};

[[noreturn]] void fail(const std::string& path, const char* what) {
  std::fprintf(stderr, "%s: cannot %s: %s\n", path.c_str(), what, std::strerror(errno));
  std::exit(1);
}

void write_data(int fd, std::string_view data, const std::string& path) {
  if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) fail(path, "write");
}

void write_named(const std::string& path, std::string_view data, Mode mode) {
  if (mode == Mode::Unlink) ::unlink(path.c_str());
  const bool temporary = mode == Mode::Rename || mode == Mode::NoReplace;
  const std::string target = temporary ? path + ".tmp" : path;
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail(target, "create");
  write_data(fd, data, target);
  ::close(fd);
  if (!temporary) return;
  if (mode == Mode::NoReplace && ::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
    return;
  if (mode == Mode::NoReplace && errno != EEXIST) fail(path, "rename to");
  if (::rename(target.c_str(), path.c_str()) != 0) fail(path, "rename over");
}

void write_unnamed(const std::string& path, std::string_view data, Mode mode) {
  const std::string dir = path.substr(0, path.rfind('/'));
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) fail(dir, "create an unnamed file in");
  write_data(fd, data, path);
  const auto link_as = [&](const std::string& name) {
    if (mode == Mode::TmpFile) return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
  };
  if (link_as(path) != 0) {
    if (errno != EEXIST) fail(path, "link");
    const std::string tmp = path + ".tmp";
    if (link_as(tmp) != 0) fail(tmp, "link");
    if (::rename(tmp.c_str(), path.c_str()) != 0) fail(path, "rename over");
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: floor_write OUT N [SIZE=2048] [THREADS=1] [trunc|unlink|rename|noreplace|tmpfile|tmpfile-proc]\n");
    return 2;
  }
  const std::string out = argv[1];
  const long n = std::atol(argv[2]);
  const long size = argc > 3 ? std::atol(argv[3]) : 2048;
  const unsigned threads = argc > 4 ? bench::thread_count(argv[4]) : 1;
  const std::string_view mode_name = argc > 5 ? argv[5] : "trunc";
  const ModeName* mode = nullptr;
  for (const ModeName& m : k_modes) {
    if (m.name == mode_name) mode = &m;
  }
  if (mode == nullptr) {
    std::fprintf(stderr, "floor_write: unknown mode %s\n", argv[5]);
    return 2;
  }
  if (n < 0 || size < 0) {
    std::fprintf(stderr, "floor_write: N and SIZE must not be negative\n");
    return 2;
  }

  std::string data(static_cast<std::size_t>(size), ' ');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = "abcdefgh ij\n"[i % 12];
  ::mkdir(out.c_str(), 0755);
  // Every folder first, so that no two threads race to create one.
  const long folders = (n + 49) / 50;
  char name[64];
  for (long d = 0; d < folders; ++d) {
    std::snprintf(name, sizeof name, "/d%05ld", d);
    if (::mkdir((out + name).c_str(), 0755) != 0 && errno != EEXIST) fail(out + name, "create the folder");
  }
  const bool unnamed = mode->mode == Mode::TmpFile || mode->mode == Mode::TmpFileProc;
  bench::for_each_index(static_cast<std::size_t>(n), threads, [&](std::size_t i, unsigned) {
    char rel[64];
    std::snprintf(rel, sizeof rel, "/d%05zu/page-%zu.md", i / 50, i);
    if (unnamed) {
      write_unnamed(out + rel, data, mode->mode);
    } else {
      write_named(out + rel, data, mode->mode);
    }
  });
  return 0;
}
