#include "lib/change/diff.h"

#include <sys/stat.h>

#include <algorithm>

#include "lib/change/cache.h"
#include "lib/change/cache_index.h"
#include "lib/change/companion.h"
#include "lib/change/match.h"
#include "lib/fsio/fsio.h"

namespace yarra::change {

void Diff::save() const {
  // Every line in one buffer, sorted as views of it: no allocation per line.
  std::string all;
  struct Span {
    std::size_t start, size;
    const Entry* entry;
  };
  std::vector<Span> spans;
  spans.reserve(changed.size() + unchanged.size());
  for (const auto* list : {&changed, &unchanged}) {
    for (const Entry& entry : *list) {
      const std::size_t start = all.size();
      append_line(all, entry.first, entry.second);
      spans.push_back({start, all.size() - start, &entry});
    }
  }
  auto line_of = [&](const Span& span) { return std::string_view(all.data() + span.start, span.size); };
  std::sort(spans.begin(), spans.end(), [&](const Span& a, const Span& b) { return line_of(a) < line_of(b); });

  std::string txt;
  txt.reserve(all.size() + spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i > 0) txt += '\n';
    txt += line_of(spans[i]);
  }
  // Through a temporary file, so that a failed save keeps the old cache whole.
  fsio::replace_file(path, txt);
  std::vector<std::pair<std::string_view, const Meta*>> lines;
  lines.reserve(spans.size());
  for (const Span& span : spans) lines.emplace_back(span.entry->first, &span.entry->second);
  companion::save(path, txt.size(), lines);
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
