/*
 * Sorts the text of an untagged plain scalar into null, boolean, integer, float or string.
 * plain_kind() first lets go of text whose first byte and length already rule out the other kinds,
 * then tries the exact words, then the number grammars, and calls the rest a string. The helpers
 * keep no state. The scalar writer relies on the answer too: can_be_plain() leaves text unquoted
 * only when this gives Str.
 */
#include "lib/yml/schema.h"

#include <algorithm>
#include <array>

namespace yarra::yml {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <class Pred>
bool all_of_nonempty(std::string_view s, Pred pred) {
  // std::all_of is true of an empty range, so without the first test "0x" or a lone "+" would
  // count as an integer.
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}

std::string_view without_sign(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return s;
}

bool is_int(std::string_view s) {
  if (s.starts_with("0o")) return all_of_nonempty(s.substr(2), is_oct);
  if (s.starts_with("0x")) return all_of_nonempty(s.substr(2), is_hex);
  // A sign is taken off only here: "-0x1" matches neither prefix above, becomes "0x1" and fails at
  // 'x'.
  return all_of_nonempty(without_sign(s), is_digit);
}

std::size_t digits(std::string_view s, std::size_t i) {
  while (i < s.size() && is_digit(s[i])) ++i;
  return i;
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_decimal_float(std::string_view s) {
  s = without_sign(s);
  std::size_t i = 0;
  if (i < s.size() && s[i] == '.') {
    std::size_t end = digits(s, i + 1);
    if (end == i + 1) return false;
    i = end;
  } else {
    std::size_t end = digits(s, i);
    if (end == i) return false;
    i = end;
    // Digits after the point are optional here: for "1." digits() returns 2, the end of the text.
    if (i < s.size() && s[i] == '.') i = digits(s, i + 1);
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t end = digits(s, i);
    if (end == i) return false;
    i = end;
  }
  return i == s.size();
}

bool is_float(std::string_view s) {
  std::string_view inf = without_sign(s);
  if (inf == ".inf" || inf == ".Inf" || inf == ".INF") return true;
  // Compared with its sign still on, so "-.nan" stays a string.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  return is_decimal_float(s);
}

// Whether `txt` may read as a null, a boolean or a number: those begin with
// one of a few bytes, and the words have four or five letters. Most paths
// and codes begin with another letter and need no closer look.
bool may_not_be_str(std::string_view txt) {
  if (txt.empty()) return true;
  switch (txt.front()) {
    case 'n':
    case 'N':
    case 't':
    case 'T': return txt.size() == 4;
    case 'f':
    case 'F': return txt.size() == 5;
    case '~':
    case '-':
    case '+':
    case '.': return true;
    default: return is_digit(txt.front());
  }
}

}  // namespace

Kind plain_kind(std::string_view txt) {
  if (!may_not_be_str(txt)) return Kind::Str;
  static constexpr std::array<std::string_view, 5> nulls = {"", "~", "null", "Null", "NULL"};
  static constexpr std::array<std::string_view, 6> bools = {"true", "True", "TRUE", "false", "False", "FALSE"};
  if (std::find(nulls.begin(), nulls.end(), txt) != nulls.end()) return Kind::Null;
  if (std::find(bools.begin(), bools.end(), txt) != bools.end()) return Kind::Bool;
  // Must come before is_float(), whose decimal grammar also accepts "12".
  if (is_int(txt)) return Kind::Int;
  if (is_float(txt)) return Kind::Float;
  return Kind::Str;
}

}  // namespace yarra::yml
