#include <sys/stat.h>

#include <future>
#include <optional>
#include <unordered_map>

#include "change/cache_index.h"
#include "change/match.h"

namespace yarra::change {
namespace {

// Keeps the last of the files with the same key, as a map would.
void drop_repeats(std::vector<Listed>& files) {
  std::unordered_map<std::string_view, std::size_t> last;
  for (std::size_t i = 0; i < files.size(); ++i) last[files[i].key] = i;
  if (last.size() == files.size()) return;
  std::vector<Listed> kept;
  kept.reserve(last.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (last.at(files[i].key) == i) kept.push_back(std::move(files[i]));
  }
  files = std::move(kept);
}

}  // namespace

Diff compare(const std::string& dir, const std::string& cache_path, const walk::Filter& filter, unsigned threads,
             bool look_only) {
  const unsigned cores = threads_for(threads);
  struct stat st {};
  const bool has_cache = ::stat(cache_path.c_str(), &st) == 0;

  // The cache is read while the tree is walked; without one, every file is
  // new and is hashed as soon as the walk finds it.
  std::future<CacheIndex> reading;
  if (has_cache) reading = std::async(std::launch::async, CacheIndex::read, cache_path, cache_helpers(st.st_size, cores));
  bool repeats = false;
  auto files = list_files(dir, filter, threads, !has_cache, repeats);
  std::optional<CacheIndex> cache;
  if (has_cache) cache = reading.get();
  if (repeats) drop_repeats(files);
  return match(dir, files, cache ? &*cache : nullptr, cache_path, cores, look_only);
}

}  // namespace yarra::change
