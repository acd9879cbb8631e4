/*
 * Decodes UTF-8 and works out how many terminal columns it takes. next_code_point is the one
 * decoder: display_width, cut_to_width and printable step through the text with it, so they agree
 * on where a character starts and ends. Malformed input is not an error: it yields U+FFFD, one
 * column wide, and decoding goes on at the next byte.
 */
#include "lib/progress/width.h"

#include <algorithm>
#include <iterator>

namespace yarra::progress {
namespace {

// Both ends are included, so a single character has lo equal to hi.
struct Range {
  char32_t lo;
  char32_t hi;
};

// Sorted by lo without overlaps, as the binary search in `in` requires.
constexpr Range k_zero_width[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},   {0x20D0, 0x20FF},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// Sorted, non-overlapping: East Asian Wide/Fullwidth blocks and the emoji
// that terminals draw two columns wide.
constexpr Range k_wide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F2FF},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x3FFFD},
};

// Finds the first range that starts after c; the one before it is the only range that can hold c.
// For 0x2706 that is 0x2705 to 0x2705, whose end lies below c, so the answer is no.
template <std::size_t N>
bool in(const Range (&table)[N], char32_t c) {
  auto it =
      std::upper_bound(std::begin(table), std::end(table), c, [](char32_t v, const Range& r) { return v < r.lo; });
  return it != std::begin(table) && c <= std::prev(it)->hi;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Line and paragraph separators start a new line on some terminals, and the
// bidirectional controls reorder what follows them: either can make text
// from outside look like another line or another file name.
bool moves_text(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

int char_width(char32_t c) {
  if (is_control(c) || in(k_zero_width, c)) return 0;
  return in(k_wide, c) ? 2 : 1;
}

// Requires i < s.size(), since the first byte is read unchecked. Moves i forward by at least one,
// so loops over the text end.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  int extra = 0;
  char32_t c = 0;
  // The smallest value that needs this many bytes; a lower result is an overlong form and is
  // refused below.
  char32_t min = 0;
  if (b < 0x80) {
    ++i;
    return b;
  } else if ((b & 0xE0) == 0xC0) {
    extra = 1, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, c = b & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // The sequence needs extra + 1 bytes; with fewer left, the reads below would pass the end.
  if (s.size() - i <= static_cast<std::size_t>(extra)) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    unsigned char cont = byte(i + k);
    if ((cont & 0xC0) != 0x80) {
      // Skips the lead byte alone, as the byte that broke the sequence may start a valid
      // character.
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  // Refuses overlong forms, values past the end of Unicode and surrogates.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += extra + 1;
  return c;
}

std::size_t display_width(std::string_view s) {
  std::size_t cols = 0;
  for (std::size_t i = 0; i < s.size();) cols += char_width(next_code_point(s, i));
  return cols;
}

std::string_view cut_to_width(std::string_view s, std::size_t max_cols, std::size_t& cols) {
  cols = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    std::size_t w = char_width(next_code_point(s, next));
    // A combining mark has width 0, so it still joins its letter when the columns are used up.
    if (cols + w > max_cols) break;
    cols += w;
    i = next;
  }
  return s.substr(0, i);
}

std::string printable(std::string_view s, std::string_view keep) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t c = next_code_point(s, i);
    // Controls from 0x80 on are replaced before `keep` is searched: cast to char, they could match
    // a byte of a longer character there.
    if (moves_text(c) || (is_control(c) && (c >= 0x80 || keep.find(static_cast<char>(c)) == std::string_view::npos)))
      out += '?';
    else out.append(s.substr(start, i - start));
  }
  return out;
}

}  // namespace yarra::progress
