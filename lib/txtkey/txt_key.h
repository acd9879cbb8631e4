#pragma once
// The short identity of a text, shared by the client's source map and the
// service's translation memory.
#include <string>
#include <string_view>

namespace yarra::txtkey {

// The text itself up to 16 bytes, otherwise its XXH3-128 (little-endian)
// and the length beyond 16 in the fewest bytes.
std::string txt_key(std::string_view txt);

}  // namespace yarra::txtkey
