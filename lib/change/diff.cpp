#include "lib/change/diff.h"

#include <sys/stat.h>

#include <algorithm>

#include "lib/change/cache.h"
#include "lib/change/cache_index.h"
#include "lib/change/match.h"
#include "lib/fsio/fsio.h"

namespace yarra::change {

void Diff::save() const {
  // Every line in one buffer, sorted as views of it: no allocation per line.
  std::string all;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset, length
  spans.reserve(changed.size() + unchanged.size());
  auto add = [&](std::string_view key, const Meta& meta) {
    std::size_t start = all.size();
    append_line(all, key, meta);
    spans.emplace_back(start, all.size() - start);
  };
  for (const auto& [key, meta] : changed) add(key, meta);
  for (const auto& [key, meta] : unchanged) add(key, meta);
  std::vector<std::string_view> lines;
  lines.reserve(spans.size());
  for (auto [start, size] : spans) lines.emplace_back(all.data() + start, size);
  std::sort(lines.begin(), lines.end());

  std::string txt;
  txt.reserve(all.size() + lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) txt += '\n';
    txt += lines[i];
  }
  // Through a temporary file, so that a failed save keeps the old cache whole.
  fsio::replace_file(path, txt);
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
    if (cache.first_of_key(at)) out.unchanged.emplace_back(out.own(lines[at].key), lines[at].meta);
  }
  return out;
}

}  // namespace yarra::change
