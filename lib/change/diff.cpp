#include <sys/stat.h>

#include <optional>

#include "change/cache_index.h"
#include "change/match.h"

namespace yarra::change {

Diff Scan::diff(const std::string& cache_path) const {
  const unsigned cores = threads_for(threads);
  std::optional<CacheIndex> cache;
  if (struct stat st {}; ::stat(cache_path.c_str(), &st) == 0) cache = CacheIndex::read(cache_path, cache_helpers(st.st_size, cores));
  std::vector<Listed> files;
  files.reserve(map.size());
  for (const auto& [key, len_ts] : map) {
    files.emplace_back();
    files.back().key = key;
    files.back().now = len_ts;
  }
  return match(dir, files, cache ? &*cache : nullptr, cache_path, cores);
}

}  // namespace yarra::change
