#pragma once
// A directory walker that honours ignore files the way git users expect,
// skips hidden entries and never follows symbolic links.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace yarra::walk {

enum class Type { File, Dir, Symlink, Other };

struct Entry {
  std::string rel;  // relative to the root, "/" between components, raw bytes
  Type type;        // as the directory listing gives it (lstat where it does not)
};

// Decides from an entry's name and type whether the walk keeps it; a
// directory that is refused is not entered.
using Filter = std::function<bool(std::string_view name, Type type)>;

struct Options {
  Filter filter;         // empty: keep every entry the ignore rules keep
  unsigned threads = 0;  // 0: one per processor online
};

// One kept entry as the walk finds it. `dir_fd` is the open directory that
// holds the entry and `name` its name there; both are valid only during the
// call. `worker` is below worker_count() and no two calls with the same
// worker run at the same time.
struct Found {
  const Entry& entry;
  int dir_fd;
  const char* name;
  unsigned worker;
};
using Visit = std::function<void(const Found&)>;

// The number of threads walk() uses for these options.
unsigned worker_count(const Options& opt);

// Walks the tree under `root` on worker_count(opt) threads and calls `visit`
// for every kept entry, directories included, in no particular order and
// from several threads at once. Entries that cannot be read are skipped; a
// root that cannot be opened gives no entries.
void walk(const std::string& root, const Options& opt, const Visit& visit);

// Every kept entry, sorted by `rel`.
std::vector<Entry> list(const std::string& root, const Options& opt = {});

}  // namespace yarra::walk
