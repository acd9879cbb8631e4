#pragma once
// The glob syntax rewritten as an RE2 pattern over UTF-8 text.
#include <string>
#include <string_view>

#include "glob/glob.h"

namespace yarra::glob {

// The RE2 pattern (UTF-8 mode, dot matching newline) that matches exactly
// the paths `pattern` matches. Throws Error.
std::string translate(std::string_view pattern, Mode mode);

}  // namespace yarra::glob
