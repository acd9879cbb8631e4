/*
 * Trims trailing white space by stepping back from the end one UTF-8 character at a time, until
 * one is not white space.
 */
#include "lib/codec/white_space.h"

namespace yarra::codec {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0a:
    case 0x0b:
    case 0x0c:
    case 0x0d:
    case 0x20:
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200a;
  }
}

std::string_view trim_end(std::string_view txt) {
  std::size_t end = txt.size();
  while (end > 0) {
    auto last = static_cast<unsigned char>(txt[end - 1]);
    if (last < 0x80) {
      if (!is_white_space(last)) break;
      --end;
      continue;
    }
    // Step back over one multi-byte sequence and decode it.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(txt[start]) & 0xc0) == 0x80) --start;
    auto lead = static_cast<unsigned char>(txt[start]);
    std::size_t n = end - start;
    // The lead byte holds five, four or three payload bits by sequence length. For U+3000, bytes
    // e3 80 80, it gives 3, and two shifts by six make 0x3000.
    char32_t c = n == 2 ? lead & 0x1f : n == 3 ? lead & 0x0f : lead & 0x07;
    for (std::size_t i = start + 1; i < end; ++i) c = c << 6 | (static_cast<unsigned char>(txt[i]) & 0x3f);
    if (!is_white_space(c)) break;
    end = start;
  }
  return txt.substr(0, end);
}

}  // namespace yarra::codec
