#pragma once
// Paths and names shown to the user.
#include <string>
#include <string_view>

namespace yarra::codec {

// `txt` in double quotes, with backslash, double quote and control
// characters escaped, and bytes that are not UTF-8 as \xNN: one line of
// plain text whatever the file name holds.
std::string quote(std::string_view txt);

// `txt` with only its control characters and bytes that are not UTF-8
// escaped as quote() escapes them, for text shown inside delimiters of its
// own where a backslash must read as typed (a glob pattern).
std::string escape_controls(std::string_view txt);

}  // namespace yarra::codec
