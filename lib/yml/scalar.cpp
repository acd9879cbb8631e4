#include <utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "lib/yml/schema.h"
#include "lib/yml/yml.h"

namespace yarra::yml {
namespace {

constexpr char32_t k_replacement = 0xFFFD;

// The next code point at `i`, moving `i` past it; a byte that starts no
// valid sequence reads as U+FFFD and is stepped over alone.
char32_t next_char(std::string_view s, std::size_t& i) {
  const char* it = s.data() + i;
  std::uint32_t cp = 0;
  if (utf8::internal::validate_next(it, s.data() + s.size(), cp) == utf8::internal::UTF8_OK) {
    i = static_cast<std::size_t>(it - s.data());
    return cp;
  }
  ++i;
  return k_replacement;
}

// Characters a YAML reader takes as they are, outside escapes; the line
// separators and the byte-order mark are left out on purpose.
constexpr bool is_plain_printable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c != 0x7F;
  if (c < 0xA0 || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  return c != 0xFFFE && c != 0xFFFF;
}

// What can_be_plain() needs to know of each byte.
enum ByteClass : unsigned char {
  k_not_printable = 1,
  k_separator = 2,  // ' ', ':' and '#', which end a plain scalar in some places
  k_wide = 4,       // part of a sequence of several bytes
  k_indicator = 8,  // not the first byte of a plain scalar
};

constexpr std::array<unsigned char, 256> k_byte_class = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned b = 0; b < 0x80; ++b) {
    if (!is_plain_printable(b)) table[b] |= k_not_printable;
  }
  for (unsigned b = 0x80; b < 0x100; ++b) table[b] |= k_wide;
  for (unsigned char c : std::string_view(" :#")) table[c] |= k_separator;
  for (unsigned char c : std::string_view("-?:,[]{}#&*!|>'\"%@`")) table[c] |= k_indicator;
  return table;
}();

using Bytes16 = unsigned char __attribute__((vector_size(16)));

// Whether none of the 16 bytes at `p` is a space, ':', '#', a control
// character or part of a sequence of several bytes.
bool simple16(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  const auto odd = (v <= ' ') | (v >= 0x7F) | (v == ':') | (v == '#');
  std::uint64_t half[2];
  std::memcpy(half, &odd, sizeof half);
  return (half[0] | half[1]) == 0;
}

// simple16() of every byte of `s`, sixteen at a time where it is long
// enough: the common case of a path, which then needs no other look.
bool all_simple(std::string_view s) {
  if (s.size() < 16) {
    return std::all_of(s.begin(), s.end(), [](char c) {
      return (k_byte_class[static_cast<unsigned char>(c)] & (k_not_printable | k_separator | k_wide)) == 0;
    });
  }
  for (std::size_t i = 0; i + 16 <= s.size(); i += 16) {
    if (!simple16(s.data() + i)) return false;
  }
  return simple16(s.data() + s.size() - 16);
}

bool can_be_plain(std::string_view s) {
  if (s.empty() || (k_byte_class[static_cast<unsigned char>(s.front())] & k_indicator) != 0) return false;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (s.starts_with("...")) return false;
  if (all_simple(s)) return plain_kind(s) == Kind::Str;
  // Else one look at every byte tells which of the slower checks apply.
  // (Leaving at the first bad byte also keeps the compiler from turning the
  // loop into a slow gather of table entries.)
  unsigned seen = 0;
  for (char c : s) {
    const unsigned byte_class = k_byte_class[static_cast<unsigned char>(c)];
    if ((byte_class & k_not_printable) != 0) return false;
    seen |= byte_class;
  }
  if ((seen & k_separator) != 0 && (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos))
    return false;
  if ((seen & k_wide) != 0) {
    for (std::size_t i = 0; i < s.size();) {
      if (static_cast<unsigned char>(s[i]) < 0x80) {
        ++i;
        continue;
      }
      std::size_t at = i;
      char32_t c = next_char(s, i);
      if (!is_plain_printable(c)) return false;
      if (c == k_replacement && s.substr(at, i - at) != "\xEF\xBF\xBD") return false;
    }
  }
  return plain_kind(s) == Kind::Str;
}

void append_hex(std::string& out, char32_t c, int digits) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
}

std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    char32_t c = next_char(s, i);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (c == ' ' || is_plain_printable(c)) {
      // A lone bad byte also reads as U+FFFD; written as such it stays UTF-8.
      if (c == k_replacement) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(s.substr(at, i - at));
      }
    } else if (c < 0x100) {
      out += "\\x";
      append_hex(out, c, 2);
    } else {
      out += "\\u";
      append_hex(out, c, 4);
    }
  }
  return out + "\"";
}

}  // namespace

bool is_plain(std::string_view s) { return can_be_plain(s); }

std::string scalar(std::string_view s) {
  if (can_be_plain(s)) return std::string(s);
  return double_quoted(s);
}

}  // namespace yarra::yml
