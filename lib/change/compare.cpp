#include "lib/change/compare.h"

#include <sys/stat.h>

#include <optional>

#include "lib/change/cache_index.h"
#include "lib/change/match.h"
#include "lib/par/task.h"

namespace yarra::change {

Diff compare(const std::string& dir, const std::string& cache_path, const walk::Filter& filter, unsigned threads,
             bool look_only, std::unique_ptr<const walk::Snapshot> since) {
  const unsigned cores = threads_for(threads);
  struct stat st {};
  const bool has_cache = ::stat(cache_path.c_str(), &st) == 0;

  // A big cache is read while the tree is walked, a small one after it:
  // it takes less than starting a thread. Without one, every file is new
  // and is hashed as soon as the walk finds it.
  const unsigned helpers = has_cache ? cache_helpers(st.st_size, cores) : 0;
  par::Task<CacheIndex> reading;
  if (helpers > 0) reading = par::spawn([&cache_path, helpers] { return CacheIndex::read(cache_path, helpers); });
  std::vector<std::shared_ptr<Keys>> keys;
  auto files = list_files(dir, filter, threads, !has_cache, keys, since.get());
  since.reset();
  std::optional<CacheIndex> cache;
  if (has_cache) cache = helpers > 0 ? reading.get() : CacheIndex::read(cache_path, 0);
  Diff diff = match(dir, files, cache ? &*cache : nullptr, cache_path, cores, look_only);
  // The paths of the Diff are the walk's.
  diff.storage.insert(diff.storage.end(), keys.begin(), keys.end());
  return diff;
}

}  // namespace yarra::change
