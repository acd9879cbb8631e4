/*
 * Makes names printable on one line with a single loop that alternates between a stretch of valid
 * UTF-8, taken by code point, and one bad byte shown in hex.
 */
#include "lib/codec/quote.h"

#include <utf8.h>

#include <cstdio>

namespace yarra::codec {
namespace {

void append_escaped(std::string& out, char32_t c) {
  switch (c) {
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\0': out += "\\0"; return;
    default: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    }
  }
}

void append_shown(std::string& out, std::string_view txt, bool escape_quotes) {
  auto it = txt.begin();
  while (it != txt.end()) {
    auto bad = utf8::find_invalid(it, txt.end());
    while (it != bad) {
      auto start = it;
      // Needs no checks of its own, as find_invalid found everything before `bad` to be valid.
      char32_t c = utf8::unchecked::next(it);
      if (escape_quotes && (c == '\\' || c == '"')) {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
        append_escaped(out, c);
      } else {
        out.append(start, it);
      }
    }
    if (it == txt.end()) break;
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(*it));
    out += buf;
    // Skips just one byte, so valid text right behind a broken sequence is still shown as text.
    ++it;
  }
}

}  // namespace

std::string quote(std::string_view txt) {
  std::string out = "\"";
  append_shown(out, txt, true);
  out += '"';
  return out;
}

std::string escape_controls(std::string_view txt) {
  std::string out;
  append_shown(out, txt, false);
  return out;
}

}  // namespace yarra::codec
