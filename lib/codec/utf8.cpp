#include "lib/codec/utf8.h"

#include <utf8.h>

#include <cstdint>
#include <cstring>

namespace yarra::codec {

// utfcpp's check costs a few nanoseconds per byte; paths, cache lines and
// documentation are nearly all ASCII, which is checked a word at a time.
bool is_utf8(std::string_view txt) {
  std::size_t i = 0;
  for (; i + 8 <= txt.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, txt.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < txt.size() && static_cast<unsigned char>(txt[i]) < 0x80) ++i;
  return i == txt.size() || utf8::is_valid(txt.begin() + static_cast<std::ptrdiff_t>(i), txt.end());
}

}  // namespace yarra::codec
