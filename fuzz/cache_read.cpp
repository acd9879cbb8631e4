// The cache file reader on arbitrary files: with or without helper
// threads it gives exactly the lines that parse, in order, up to the first
// line that is not UTF-8, and finds each key at its first line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/replay/mem_file.h"
#include "lib/change/cache.h"
#include "lib/change/cache_index.h"
#include "lib/codec/utf8.h"

namespace {

using yarra::change::CacheIndex;
using yarra::change::CacheLine;

bool same(const std::vector<CacheLine>& a, const std::vector<CacheLine>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].key != b[i].key || !(a[i].meta == b[i].meta)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view txt(reinterpret_cast<const char*>(data), size);
  std::vector<CacheLine> want;
  while (!txt.empty()) {
    std::size_t lf = txt.find('\n');
    std::string_view line = txt.substr(0, lf);
    txt.remove_prefix(lf == std::string_view::npos ? txt.size() : lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!yarra::codec::is_utf8(line)) break;
    if (auto got = yarra::change::parse_line(line)) want.push_back({got->first, got->second});
  }

  MemFile file(std::string_view(reinterpret_cast<const char*>(data), size));
  for (unsigned helpers : {0u, 2u}) {
    CacheIndex index = CacheIndex::read(file.path(), helpers);
    if (!same(index.lines(), want)) std::abort();
    for (std::uint32_t i = 0; i < want.size(); ++i) {
      std::uint32_t first = 0;
      while (want[first].key != want[i].key) ++first;
      if (index.find(want[i].key, yarra::change::key_hash(want[i].key)) != first) std::abort();
      // A sorted index looked up from any hint finds the same line.
      if (index.sorted() && (index.find_near(want[i].key, i) != first || index.find_near(want[i].key, i + 7) != first))
        std::abort();
    }
  }
  return 0;
}
