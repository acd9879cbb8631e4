#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "change/cache_index.h"
#include "change/match.h"
#include "par/par.h"

namespace yarra::change {

unsigned cache_helpers(long long cache_size, unsigned threads) {
  // Helper threads pay off from a few thousand lines on.
  return static_cast<unsigned>(std::min<long long>(cache_size / (256 * 1024), threads));
}

unsigned threads_for(unsigned threads) { return threads > 0 ? threads : par::processors(); }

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
