#pragma once
// One line of a cache file: the relative path, "#", and the base-66 code of
// the varints of time, size and hash.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/change/meta.h"

namespace yarra::change {

// Whether the reader skips a line that begins with `first`: comments and
// the markers a merge leaves. A key that begins so cannot be recorded.
constexpr bool skips_line_start(char first) { return first == '#' || first == '<' || first == '>'; }

std::string format_line(std::string_view key, const Meta& meta);
// The same line appended to `out`.
void append_line(std::string& out, std::string_view key, const Meta& meta);

// The key and Meta of a line as it was read (line feed and a carriage return
// before it already dropped), or nothing for a line to skip. `line` must be
// valid UTF-8.
std::optional<std::pair<std::string_view, Meta>> parse_line(std::string_view line);

// The bytes before a line's end that parse_padded_line() may read.
inline constexpr std::size_t k_line_pad = 48;

// parse_line() of a line with k_line_pad readable bytes before its end
// (those before the line are not looked at): a line that ends in a code
// of up to 40 characters, as the lines this program writes do, is read a
// word at a time.
std::optional<std::pair<std::string_view, Meta>> parse_padded_line(std::string_view line);

}  // namespace yarra::change
