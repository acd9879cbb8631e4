/*
 * Rewrites a glob pattern as an RE2 pattern in one left-to-right pass over its code points. A
 * Translator decodes the text once, then seq() turns it into regex pieces, leaving braces, classes
 * and ** to helpers; group() calls seq() again for each alternative. They all advance the shared
 * cursor pos_, so each must leave it where the next one starts reading. In Cross mode wildcards
 * match across "/" and braces group; in Path mode single wildcards and classes stop at "/" and
 * braces are plain characters.
 */
#include "lib/glob/translate.h"

#include <utf8.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "lib/codec/quote.h"

namespace yarra::glob {
namespace {

using Range = std::pair<char32_t, char32_t>;

constexpr std::string_view k_unclosed_class = "unclosed character class; missing ']'";
constexpr std::string_view k_unclosed_alt = "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)";
constexpr std::string_view k_bad_recursive = "invalid use of **; must be one path component";
constexpr std::string_view k_dangling = "dangling '\\'";

std::string utf8_of(char32_t c) {
  std::string out;
  utf8::append(c, std::back_inserter(out));
  return out;
}

// Writes ASCII letters and digits as they are and everything else as a hex escape, so no character
// of the glob can act as regex syntax, inside a class or outside.
void append_char(std::string& re, char32_t c) {
  if (c < 0x80 && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
    re += static_cast<char>(c);
    return;
  }
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string digits;
  // Takes the low four bits first and puts each digit in front: '.' is 0x2E, so "E" grows to "2E"
  // and the result is \x{2E}. The empty() test gives NUL its one digit, "0".
  for (char32_t v = c; v != 0 || digits.empty(); v >>= 4) digits.insert(digits.begin(), hex[v & 0xF]);
  re += "\\x{" + digits + "}";
}

// The ASCII sets that `[:name:]` names inside a class.
bool posix_class(std::u32string_view name, std::vector<Range>& out) {
  struct Named {
    std::u32string_view name;
    std::vector<Range> ranges;
  };
  static const std::array<Named, 12> table = {{
      {U"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
      {U"alpha", {{'A', 'Z'}, {'a', 'z'}}},
      {U"blank", {{' ', ' '}, {'\t', '\t'}}},
      {U"cntrl", {{0, 0x1F}, {0x7F, 0x7F}}},
      {U"digit", {{'0', '9'}}},
      {U"graph", {{0x21, 0x7E}}},
      {U"lower", {{'a', 'z'}}},
      {U"print", {{0x20, 0x7E}}},
      {U"punct", {{0x21, 0x2F}, {0x3A, 0x40}, {0x5B, 0x60}, {0x7B, 0x7E}}},
      {U"space", {{'\t', '\r'}, {' ', ' '}}},
      {U"upper", {{'A', 'Z'}}},
      {U"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
  }};
  for (const auto& n : table) {
    if (n.name == name) {
      out.insert(out.end(), n.ranges.begin(), n.ranges.end());
      return true;
    }
  }
  return false;
}

// Removes "/" from the ranges: in path mode no class matches it.
std::vector<Range> without_slash(const std::vector<Range>& in) {
  std::vector<Range> out;
  for (auto [lo, hi] : in) {
    if (hi < '/' || lo > '/') {
      out.emplace_back(lo, hi);
      continue;
    }
    // A range around "/" is cut in two: '+' to '9' becomes '+' to '.' and '0' to '9'. A range of
    // "/" alone leaves nothing.
    if (lo < '/') out.emplace_back(lo, '/' - 1);
    if (hi > '/') out.emplace_back('/' + 1, hi);
  }
  return out;
}

class Translator {
 public:
  Translator(std::string_view pattern, Mode mode) : pattern_(pattern), mode_(mode) {
    // Invalid bytes become U+FFFD first, because utf8to32 throws on them. pattern_ still views the
    // caller's bytes for error messages, so that text must outlive the translator.
    std::string valid = utf8::replace_invalid(std::string(pattern));
    cps_ = utf8::utf8to32(valid);
  }

  std::string run() {
    std::string re = seq(0, true);
    if (pos_ < cps_.size()) fail(k_unclosed_alt);  // unreachable: depth 0 eats all
    return re;
  }

 private:
  [[noreturn]] void fail(std::string_view why) const { parse_error(pattern_, why); }

  bool at_end() const { return pos_ >= cps_.size(); }
  // Gives 0 past the end, the same as a real NUL in the pattern; use at_end() or has() where the
  // two must differ.
  char32_t peek(std::size_t ahead = 0) const { return pos_ + ahead < cps_.size() ? cps_[pos_ + ahead] : 0; }
  bool has(std::size_t ahead) const { return pos_ + ahead < cps_.size(); }

  bool braces() const { return mode_ == Mode::Cross; }
  bool ends_alternative(std::size_t depth) const {
    return depth > 0 && braces() && !at_end() && (peek() == ',' || peek() == '}');
  }

  std::string any_char() const { return mode_ == Mode::Cross ? "." : "[^/]"; }
  std::string any_run() const { return mode_ == Mode::Cross ? ".*" : "[^/]*"; }

  // One sequence: the whole pattern at depth 0, else one alternative of a
  // group. `boundary` says whether it starts at a path component boundary.
  std::string seq(std::size_t depth, bool boundary) {
    std::vector<std::string> pieces;
    bool last_slash = false;  // the last piece is a literal "/"
    while (!at_end() && !ends_alternative(depth)) {
      char32_t c = cps_[pos_++];
      bool was_boundary = boundary;
      boundary = false;
      bool slash = false;
      switch (c) {
        case '*':
          if (!at_end() && peek() == '*') {
            ++pos_;
            pieces.push_back(double_star(depth, was_boundary, last_slash, pieces));
            boundary = cps_[pos_ - 1] == '/';
          } else {
            pieces.push_back(any_run());
          }
          break;
        case '?': pieces.push_back(any_char()); break;
        case '[': pieces.push_back(char_class()); break;
        case '{':
          if (braces()) {
            pieces.push_back(group(depth, was_boundary));
          } else {
            pieces.emplace_back();
            append_char(pieces.back(), c);
          }
          break;
        case '\\':
          if (at_end()) fail(k_dangling);
          c = cps_[pos_++];
          [[fallthrough]];
        default:
          pieces.emplace_back();
          append_char(pieces.back(), c);
          slash = c == '/';
          boundary = slash;
          break;
      }
      last_slash = slash;
    }
    std::string re;
    for (const auto& p : pieces) re += p;
    return re;
  }

  // `**` just read. Valid only as a whole component; in path mode an
  // invalid one is a plain `*`, as ignore files have it.
  std::string double_star(std::size_t depth, bool at_boundary, bool last_slash, std::vector<std::string>& pieces) {
    bool next_slash = !at_end() && peek() == '/';
    bool next_end = at_end() || ends_alternative(depth);
    if (!at_boundary || !(next_slash || next_end)) {
      if (mode_ == Mode::Path) return any_run();
      fail(k_bad_recursive);
    }
    if (last_slash) pieces.pop_back();
    if (next_slash) {
      ++pos_;
      return last_slash ? "/(?:.*/)?" : "(?:.*/)?";
    }
    return last_slash ? "/.*" : ".*";
  }

  // Reads up to the matching "}": "{ab,c?}" becomes "(?:ab|c.)". Empty alternatives are dropped,
  // so "{a,}" gives "(?:a)" and "{}" gives no text at all.
  std::string group(std::size_t depth, bool boundary) {
    std::vector<std::string> alts;
    for (;;) {
      std::string alt = seq(depth + 1, boundary);
      if (!alt.empty()) alts.push_back(std::move(alt));
      // seq() stops at the end of input or on an unread "," or "}", so after this check the next
      // character is one of those two.
      if (at_end()) fail(k_unclosed_alt);
      char32_t c = cps_[pos_++];
      if (c == '}') break;
    }
    if (alts.empty()) return {};
    std::string re = "(?:";
    for (std::size_t i = 0; i < alts.size(); ++i) {
      if (i) re += '|';
      re += alts[i];
    }
    return re + ")";
  }

  // One member of a class, escapes resolved.
  char32_t class_member() {
    char32_t c = cps_[pos_++];
    if (c == '\\') {
      if (at_end()) fail(k_dangling);
      c = cps_[pos_++];
    }
    return c;
  }

  std::string char_class() {
    bool negated = !at_end() && (peek() == '!' || peek() == '^');
    if (negated) ++pos_;
    std::vector<Range> ranges;
    bool first = true;
    for (;;) {
      if (at_end()) fail(k_unclosed_class);
      // A "]" in first place, also after "!" or "^", is a member: "[]a]" matches "]" or "a".
      if (peek() == ']' && !first) {
        ++pos_;
        break;
      }
      first = false;
      if (peek() == '[' && peek(1) == ':' && posix_name(ranges)) continue;
      char32_t lo = class_member();
      char32_t hi = lo;
      // A "-" right before the closing "]" is a plain member, so "[a-]" holds "a" and "-".
      if (peek() == '-' && has(1) && peek(1) != ']') {
        ++pos_;
        hi = class_member();
        if (lo > hi) fail("invalid range; '" + utf8_of(lo) + "' > '" + utf8_of(hi) + "'");
      }
      ranges.emplace_back(lo, hi);
    }
    if (mode_ == Mode::Path) ranges = without_slash(ranges);
    // Reached only in Path mode, by a class such as "[/]" that held nothing but slashes. The
    // complement of the whole code point range is a valid class that matches nothing.
    if (ranges.empty() && !negated) return "[^\\x{0}-\\x{10FFFF}]";
    std::string re = negated ? "[^" : "[";
    for (auto [lo, hi] : ranges) {
      append_char(re, lo);
      if (hi != lo) {
        re += '-';
        append_char(re, hi);
      }
    }
    // Without this a negated class would match the separator: "[!a]" becomes "[^a/]".
    if (negated && mode_ == Mode::Path) re += "/";
    return re + "]";
  }

  // `[:name:]` at the position; adds its set and moves past it when the
  // name is known, else leaves the text to be read as plain members.
  bool posix_name(std::vector<Range>& ranges) {
    // Looks for ":]" after the opening "[:". In "[[:foo:]]" the name is unknown and pos_ stays
    // put, so "[", ":", "f" and "o" become members and the first "]" ends the class.
    std::size_t close = pos_ + 2;
    while (close + 1 < cps_.size() && !(cps_[close] == ':' && cps_[close + 1] == ']')) ++close;
    if (close + 1 >= cps_.size()) return false;
    std::u32string_view name(cps_.data() + pos_ + 2, close - pos_ - 2);
    if (!posix_class(name, ranges)) return false;
    pos_ = close + 2;
    return true;
  }

  std::string_view pattern_;
  Mode mode_;
  std::u32string cps_;
  std::size_t pos_ = 0;
};

}  // namespace

void parse_error(std::string_view pattern, std::string_view why) {
  throw Error("error parsing glob '" + codec::escape_controls(pattern) + "': " + std::string(why));
}

std::string translate(std::string_view pattern, Mode mode) { return Translator(pattern, mode).run(); }

}  // namespace yarra::glob
