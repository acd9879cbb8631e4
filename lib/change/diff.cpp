#include <sys/stat.h>

#include <optional>

#include "lib/change/cache_index.h"
#include "lib/change/match.h"

namespace yarra::change {

Diff Scan::diff(const std::string& cache_path) const {
  if (failure) std::rethrow_exception(failure);
  const unsigned cores = threads_for(threads);
  std::optional<CacheIndex> cache;
  if (struct stat st{}; ::stat(cache_path.c_str(), &st) == 0)
    cache = CacheIndex::read(cache_path, cache_helpers(st.st_size, cores));
  std::vector<Listed> files;
  files.reserve(map.size());
  for (const auto& [key, len_ts] : map) {
    files.emplace_back();
    files.back().key = key;
    files.back().now = len_ts;
  }
  return match(dir, files, cache ? &*cache : nullptr, cache_path, cores);
}

Diff kept(const std::string& cache_path) {
  Diff out;
  out.path = cache_path;
  struct stat st {};
  if (::stat(cache_path.c_str(), &st) != 0) return out;
  CacheIndex cache = CacheIndex::read(cache_path, cache_helpers(st.st_size, threads_for(0)));
  const auto& lines = cache.lines();
  for (std::uint32_t at = 0; at < lines.size(); ++at) {
    // A key on several lines counts with its first, as in a comparison.
    if (cache.find(lines[at].key, lines[at].key_hash) == at) out.unchanged.emplace_back(lines[at].key, lines[at].meta);
  }
  return out;
}

}  // namespace yarra::change
