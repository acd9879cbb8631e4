#pragma once
// The glob syntax rewritten as an RE2 pattern over UTF-8 text.
#include <string>
#include <string_view>

#include "lib/glob/glob.h"

namespace yarra::glob {

// The RE2 pattern (UTF-8 mode, dot matching newline) that matches exactly
// the paths `pattern` matches. Throws Error.
std::string translate(std::string_view pattern, Mode mode);

// Throws Error "error parsing glob '<pattern>': <why>", with the pattern's
// control characters written as \xNN: a NUL would end the text early.
[[noreturn]] void parse_error(std::string_view pattern, std::string_view why);

}  // namespace yarra::glob
