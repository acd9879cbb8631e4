#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>

#include "change/cache.h"
#include "change/line_reader.h"
#include "fsio/fsio.h"

namespace yarra::change {
namespace {

struct Item {
  std::string_view key;
  LenTs now;
  std::optional<Meta> cached;  // none: not in the cache
  bool fast = false;           // same time and size as cached: not read
  u128 hash = 0;
  std::exception_ptr error;
};

// Hashes the files that must be read on several threads; failures are kept
// per item so that the caller meets them in order.
void hash_items(const std::string& dir, std::vector<Item*>& jobs) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      Item& item = *jobs[i];
      try {
        item.hash = hash_file(fsio::join(dir, item.key));
      } catch (...) {
        item.error = std::current_exception();
      }
    }
  };
  std::size_t threads = std::min<std::size_t>(jobs.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::jthread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
}

void set_mtime(const std::string& path, std::uint64_t ts) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ts), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::system_error(errno, std::generic_category(), "set modification time of " + path);
  }
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Cache lines in order, each taking its key out of `work`.
std::vector<Item> read_cache(const std::string& path, std::unordered_map<std::string_view, LenTs>& work) {
  std::vector<Item> items;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
  LineReader reader(fd.get());
  std::string line;
  while (reader.next(line)) {
    if (!utf8::is_valid(line.begin(), line.end())) break;
    auto parsed = parse_line(line);
    if (!parsed) continue;
    auto found = work.find(parsed->first);
    if (found == work.end()) continue;
    Item& item = items.emplace_back();
    item.key = found->first;
    item.now = found->second;
    item.cached = parsed->second;
    item.fast = item.now == parsed->second.len_ts;
    work.erase(found);
  }
  return items;
}

}  // namespace

Diff Scan::diff(const std::string& cache_path) const {
  std::unordered_map<std::string_view, LenTs> work;
  work.reserve(map.size());
  for (const auto& [key, len_ts] : map) work.emplace(key, len_ts);

  std::vector<Item> cached;
  struct stat st {};
  if (::stat(cache_path.c_str(), &st) == 0) cached = read_cache(cache_path, work);

  std::vector<Item> fresh;
  fresh.reserve(work.size());
  for (const auto& [key, len_ts] : work) {
    Item& item = fresh.emplace_back();
    item.key = key;
    item.now = len_ts;
  }

  std::vector<Item*> jobs;
  for (auto& item : cached) {
    if (!item.fast) jobs.push_back(&item);
  }
  for (auto& item : fresh) jobs.push_back(&item);
  hash_items(dir, jobs);

  Diff out;
  out.path = cache_path;
  for (const auto& item : cached) {
    const Meta& old = *item.cached;
    if (item.fast) {
      out.unchanged.emplace_back(item.key, old);
      continue;
    }
    if (item.error) std::rethrow_exception(item.error);
    if (item.hash == old.hash) {
      set_mtime(fsio::join(dir, item.key), old.len_ts.ts);
      out.unchanged.emplace_back(item.key, Meta{{old.len_ts.ts, item.now.len}, item.hash});
    } else {
      out.changed.emplace_back(item.key, Meta{item.now, item.hash});
    }
  }
  for (const auto& item : fresh) {
    if (item.error) std::rethrow_exception(item.error);
    out.changed.emplace_back(item.key, Meta{item.now, item.hash});
  }
  return out;
}

}  // namespace yarra::change
