#pragma once
// A directory walker that honours ignore files the way git users expect,
// skips hidden entries and never follows symbolic links.
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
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

// What the walk could not read or had to leave out below the root: a
// directory that cannot be opened or listed (its entries are missing), an
// entry whose path is longer than the system takes (ENAMETOOLONG; neither
// visited nor entered). A directory that vanished during the walk is no
// problem. `rel` is "" for the root itself.
struct Problem {
  std::string rel;
  int err;
};
using Report = std::function<void(const Problem&)>;

class Snapshot;

struct Options {
  Filter filter;         // empty: keep every entry the ignore rules keep
  unsigned threads = 0;  // 0: par::worker_count()
  Report report;         // empty: problems pass silently; called from several threads
  // A snapshot of the same root taken with the same filter: the folders
  // that kept the status it recorded are listed from it, not read. Passed
  // over when anything else that decides what the walk keeps has changed.
  const Snapshot* since = nullptr;
};

// How many folders the walk read and how many it listed from `since`.
struct Stats {
  std::size_t read = 0;
  std::size_t replayed = 0;
};

// One kept entry as the walk finds it. `dir_fd` is the open directory that
// holds the entry and `name` its name there; both are valid only during the
// call. The folder's path is the first `folder_len` bytes of `entry.rel`
// ("/" at its end unless it is the root's, ""). `first` marks the first
// entry of a folder: the ones after it, up to the next `first` with the
// same worker, are in the same folder. `worker` is below worker_count() and
// no two calls with the same worker run at the same time.
struct Found {
  const Entry& entry;
  int dir_fd;
  const char* name;
  unsigned worker;
  std::size_t folder_len;
  bool first;
};

// The visitor, called for every entry of a big tree: a plain call through
// a pointer, nothing copied or allocated. It refers to the caller's
// callable, which must outlive the walk (a lambda passed to walk() does).
class Visit {
 public:
  template <class F>
    requires std::invocable<F&, const Found&> && (!std::same_as<std::remove_cvref_t<F>, Visit>)
  Visit(F&& f)  // NOLINT(google-explicit-constructor): a callable stands in for a visitor
      : target_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* target, const Found& found) { (*static_cast<std::remove_reference_t<F>*>(target))(found); }) {}

  void operator()(const Found& found) const { call_(target_, found); }

 private:
  void* target_;
  void (*call_)(void*, const Found&);
};

// The number of threads walk() uses for these options.
unsigned worker_count(const Options& opt);

// Walks the tree under `root` on worker_count(opt) threads and calls `visit`
// for every kept entry, directories included, from several threads at once:
// the entries of one folder one after another on one thread, in name order,
// the folders in no particular order. What cannot be read is skipped and
// reported; a root that does not exist gives no entries and no problem.
Stats walk(const std::string& root, const Options& opt, const Visit& visit);

// Every kept entry, sorted by `rel`.
std::vector<Entry> list(const std::string& root, const Options& opt = {});

}  // namespace yarra::walk
