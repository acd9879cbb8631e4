#include <cstdint>
#include <cstring>
#include <string>

#include "lib/proto_tran/error.h"
#include "lib/proto_tran/reader.h"

namespace yarra::proto_tran::wire {

namespace {

// The range the second byte of a sequence may take after `lead`, which
// excludes overlong forms, surrogates and code points above U+10FFFF.
struct Second {
  unsigned char lo, hi;
};

Second second_range(unsigned char lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

std::size_t sequence_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

void check_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Most of a page is ASCII: eight bytes at a time while none of them has
    // its top bit set.
    for (std::uint64_t word; i + 8 <= s.size(); i += 8) {
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080u) break;
    }
    if (i == s.size()) break;
    auto lead = static_cast<unsigned char>(s[i]);
    std::size_t len = sequence_len(lead);
    std::size_t good = len ? 1 : 0;  // bytes of the sequence that fit so far
    for (; good < len && i + good < s.size(); ++good) {
      auto b = static_cast<unsigned char>(s[i + good]);
      auto [lo, hi] = good == 1 ? second_range(lead) : Second{0x80, 0xBF};
      if (b < lo || b > hi) break;
    }
    if (len && good == len) {
      i += len;
      continue;
    }
    if (len && i + good == s.size()) {
      throw DecodeError("incomplete utf-8 byte sequence from index " + std::to_string(i));
    }
    throw DecodeError("invalid utf-8 sequence of " + std::to_string(good ? good : 1) + " bytes from index " +
                      std::to_string(i));
  }
}

}  // namespace yarra::proto_tran::wire
