#pragma once
// The base-66 text code of the cache's keys, and its forms that do not
// allocate for each call.
#include <cstddef>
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

inline constexpr std::size_t k_not_code = ~std::size_t{0};

// Decodes `txt` into the `cap` bytes at `out` and returns how many it
// wrote, or k_not_code when a character is outside the alphabet or the
// bytes would not fit.
std::size_t dec66_to(std::string_view txt, char* out, std::size_t cap);

}  // namespace yarra::change
