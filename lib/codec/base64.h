#pragma once
// Base64 with the URL-safe alphabet ("-" and "_") and no padding.
#include <optional>
#include <string>
#include <string_view>

namespace yarra::codec {

std::string base64url_encode(std::string_view bytes);

// Refuses padding, characters outside the alphabet, a length that leaves a
// single character in the last group, and non-canonical text (unused bits
// of the last character set), so every accepted text has exactly one
// encoding.
std::optional<std::string> base64url_decode(std::string_view txt);

}  // namespace yarra::codec
