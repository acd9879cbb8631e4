#include "lib/ft/lang.h"

namespace yarra::ft {

std::optional<std::uint32_t> lang_index(std::string_view code) {
  for (std::uint32_t i = 0; i < LANG_LI.size(); ++i) {
    if (LANG_LI[i] == code) return i;
  }
  return std::nullopt;
}

}  // namespace yarra::ft
