#pragma once
// The base-66 code without allocating for each call.
#include <string>
#include <string_view>

namespace yarra::change {

// Appends the code of `bytes` to `out`.
void enc66_into(std::string_view bytes, std::string& out);

// Decodes `txt` into `out` (replacing its content); false when a character
// is outside the alphabet.
bool dec66_into(std::string_view txt, std::string& out);

}  // namespace yarra::change
