#include <algorithm>

#include "change/cache.h"
#include "fsio/fsio.h"

namespace yarra::change {

void Diff::save() const {
  std::vector<std::string> lines;
  lines.reserve(changed.size() + unchanged.size());
  for (const auto& [key, meta] : changed) lines.push_back(format_line(key, meta));
  for (const auto& [key, meta] : unchanged) lines.push_back(format_line(key, meta));
  std::sort(lines.begin(), lines.end());

  std::string txt;
  std::size_t size = 0;
  for (const auto& line : lines) size += line.size() + 1;
  txt.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) txt += '\n';
    txt += lines[i];
  }
  // Through a temporary file, so that a failed save keeps the old cache whole.
  fsio::replace_file(path, txt);
}

}  // namespace yarra::change
