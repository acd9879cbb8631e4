#pragma once
// Display columns and terminal-safe display of UTF-8 text.
#include <cstddef>
#include <string>
#include <string_view>

namespace yarra::progress {

// Columns that one code point takes: 0 for combining marks and controls,
// 2 for East Asian wide characters and emoji, 1 otherwise.
int char_width(char32_t c);

// Decodes the code point at s[i] and moves i past it; a byte that does not
// start a valid sequence decodes as U+FFFD and moves i by one.
char32_t next_code_point(std::string_view s, std::size_t& i);

std::size_t display_width(std::string_view s);

// The longest prefix of `s` that fits in `max_cols` columns, never splitting
// a character; `cols` receives the columns it takes.
std::string_view cut_to_width(std::string_view s, std::size_t max_cols, std::size_t& cols);

// `s` with every control character but those in `keep` (ASCII only), every
// line separator and every bidirectional control shown as "?", so that text
// from outside cannot move the cursor, send escape sequences or reorder
// what follows.
std::string printable(std::string_view s, std::string_view keep = {});

}  // namespace yarra::progress
