#include <utf8.h>

#include <cstdint>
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
bool is_plain_printable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c != 0x7F;
  if (c < 0xA0 || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  return c != 0xFFFE && c != 0xFFFF;
}

bool starts_with_indicator(char c) {
  constexpr std::string_view indicators = "-?:,[]{}#&*!|>'\"%@`";
  return indicators.find(c) != std::string_view::npos;
}

bool can_be_plain(std::string_view s) {
  if (s.empty() || starts_with_indicator(s.front())) return false;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (s.starts_with("...")) return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  for (std::size_t i = 0; i < s.size();) {
    // Paths are mostly ASCII: those bytes need no decoding.
    if (const auto byte = static_cast<unsigned char>(s[i]); byte < 0x80) {
      if (!is_plain_printable(byte)) return false;
      ++i;
      continue;
    }
    std::size_t at = i;
    char32_t c = next_char(s, i);
    if (!is_plain_printable(c)) return false;
    if (c == k_replacement && s.substr(at, i - at) != "\xEF\xBF\xBD") return false;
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
