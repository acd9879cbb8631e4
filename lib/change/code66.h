#pragma once
// The base-66 text code of the cache's keys, and its forms that do not
// allocate for each call.
#include <optional>
#include <string>
#include <string_view>

namespace yarra::change {

// The base-66 text code of a byte string, and back (nothing for a text with
// a character outside the alphabet).
std::string enc66(std::string_view bytes);
std::optional<std::string> dec66(std::string_view txt);

// Appends the code of `bytes` to `out`.
void enc66_into(std::string_view bytes, std::string& out);

// Decodes `txt` into `out` (replacing its content); false when a character
// is outside the alphabet.
bool dec66_into(std::string_view txt, std::string& out);

}  // namespace yarra::change
