// floor_write OUT N [SIZE=2048] [THREADS=1] [MODE=trunc]: writes N files of
// SIZE bytes as OUT/dNNNNN/page-I.md, 50 to a folder, the names the result
// stream benchmark uses. MODE: trunc (create or truncate), unlink (remove
// the old file first), rename (write a temporary file, rename it over).
// The fastest this machine writes the files of a result stream; one thread
// is the figure to compare with, as the stream writes one result at a time.
#include <fcntl.h>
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

enum class Mode { Trunc, Unlink, Rename };

[[noreturn]] void fail(const std::string& path, const char* what) {
  std::fprintf(stderr, "%s: cannot %s: %s\n", path.c_str(), what, std::strerror(errno));
  std::exit(1);
}

void write_one(const std::string& path, std::string_view data, Mode mode) {
  if (mode == Mode::Unlink) ::unlink(path.c_str());
  const std::string target = mode == Mode::Rename ? path + ".tmp" : path;
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail(target, "create");
  if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) fail(target, "write");
  ::close(fd);
  if (mode == Mode::Rename && ::rename(target.c_str(), path.c_str()) != 0) fail(path, "rename over");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: floor_write OUT N [SIZE=2048] [THREADS=1] [trunc|unlink|rename]\n");
    return 2;
  }
  const std::string out = argv[1];
  const long n = std::atol(argv[2]);
  const long size = argc > 3 ? std::atol(argv[3]) : 2048;
  const unsigned threads = argc > 4 ? bench::thread_count(argv[4]) : 1;
  const std::string_view mode_name = argc > 5 ? argv[5] : "trunc";
  const Mode mode = mode_name == "unlink" ? Mode::Unlink : mode_name == "rename" ? Mode::Rename : Mode::Trunc;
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
  bench::for_each_index(static_cast<std::size_t>(n), threads, [&](std::size_t i, unsigned) {
    char rel[64];
    std::snprintf(rel, sizeof rel, "/d%05zu/page-%zu.md", i / 50, i);
    write_one(out + rel, data, mode);
  });
  return 0;
}
