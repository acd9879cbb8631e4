#pragma once
// Trimming by the Unicode White_Space property, on UTF-8 text.
#include <string_view>

namespace yarra::codec {

// True for the code points with the White_Space property.
bool is_white_space(char32_t c);

// `txt` without its trailing white space. `txt` must be valid UTF-8.
std::string_view trim_end(std::string_view txt);

}  // namespace yarra::codec
