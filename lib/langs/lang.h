#pragma once
// The language table: every message, cache and state names a language by its
// index here; files, directories and settings use the code.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace yarra::langs {

inline constexpr std::array<std::string_view, 46> k_lang_li = {
    "en", "zh", "fr", "de", "ja", "es", "ar", "it", "pt", "ru", "ko", "hi", "id", "zh-TW", "nl", "tr",
    "pl", "sv", "bn", "iw", "no", "th", "da", "mr", "vi", "cs", "fi", "te", "el", "ta",    "kn", "ro",
    "sw", "ur", "gu", "hu", "uk", "sk", "ml", "sr", "bg", "hr", "sl", "lt", "et", "lv",
};

// The index of the code, compared byte for byte.
std::optional<std::uint32_t> lang_index(std::string_view code);

}  // namespace yarra::langs
