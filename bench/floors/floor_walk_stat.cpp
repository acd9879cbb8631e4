// floor_walk_stat THREADS DIR...: walks the trees with openat + readdir,
// skipping hidden entries, and calls fstatat on every *.md and *.yml file,
// on THREADS threads (0: one per processor) that share a queue of folders.
// No ignore files are read. The fastest this machine lists the files of a
// no-change run; prints the count and their bytes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/workers.h"

namespace {

bool wanted(std::string_view name) { return name.ends_with(".md") || name.ends_with(".yml"); }

// Folders still to list; the walk is over when it is empty and no thread
// is listing one, which could add more.
class FolderQueue {
 public:
  explicit FolderQueue(std::vector<std::string> roots) : todo_(std::move(roots)) {}

  bool pop(std::string& dir) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !todo_.empty() || busy_ == 0; });
    if (todo_.empty()) return false;
    dir = std::move(todo_.back());
    todo_.pop_back();
    ++busy_;
    return true;
  }

  void done(std::vector<std::string>& found) {
    {
      std::lock_guard lock(mutex_);
      for (auto& d : found) todo_.push_back(std::move(d));
      --busy_;
    }
    found.clear();
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::string> todo_;
  int busy_ = 0;
};

struct Tally {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

void list_folder(const std::string& dir, std::vector<std::string>& found, Tally& tally) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* e = ::readdir(listing)) {
    if (e->d_name[0] == '.') continue;
    if (e->d_type == DT_DIR) {
      found.push_back(dir + "/" + e->d_name);
    } else if (e->d_type == DT_REG && wanted(e->d_name)) {
      struct stat st;
      if (::fstatat(fd, e->d_name, &st, 0) == 0) {
        ++tally.files;
        tally.bytes += static_cast<std::uint64_t>(st.st_size);
      }
    }
  }
  ::closedir(listing);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: floor_walk_stat THREADS DIR...\n");
    return 2;
  }
  const unsigned threads = bench::thread_count(argv[1]);
  FolderQueue queue(std::vector<std::string>(argv + 2, argv + argc));
  std::vector<Tally> tally(threads);
  {
    std::vector<std::jthread> pool;
    for (unsigned w = 0; w < threads; ++w) {
      pool.emplace_back([&, w] {
        std::vector<std::string> found;
        for (std::string dir; queue.pop(dir);) {
          list_folder(dir, found, tally[w]);
          queue.done(found);
        }
      });
    }
  }
  Tally all;
  for (const auto& t : tally) {
    all.files += t.files;
    all.bytes += t.bytes;
  }
  std::printf("%llu files %llu bytes\n", static_cast<unsigned long long>(all.files),
              static_cast<unsigned long long>(all.bytes));
  return 0;
}
