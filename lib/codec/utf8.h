#pragma once
// UTF-8 validity, quick on text that is mostly ASCII.
#include <string_view>

namespace yarra::codec {

bool is_utf8(std::string_view txt);

}  // namespace yarra::codec
