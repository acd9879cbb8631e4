/*
 * Finds a language code's table index by a linear, case-sensitive scan.
 */
#include "lib/langs/lang.h"

namespace yarra::langs {

std::optional<std::uint32_t> lang_index(std::string_view code) {
  for (std::uint32_t i = 0; i < k_lang_li.size(); ++i) {
    if (k_lang_li[i] == code) return i;
  }
  return std::nullopt;
}

}  // namespace yarra::langs
