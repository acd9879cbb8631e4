/*
 * Expands a source language's targets into explicit table indices and hashes the pair.
 */
#include "lib/langs/from_to.h"

#include "lib/langs/lang.h"

namespace yarra::langs {

std::vector<std::uint32_t> FromTo::to_lang_li() const {
  if (!to_li.empty()) return to_li;
  std::vector<std::uint32_t> all;
  all.reserve(k_lang_li.size() - 1);
  for (std::uint32_t i = 0; i < k_lang_li.size(); ++i) {
    if (i != from) all.push_back(i);
  }
  return all;
}

// Multiplying before each XOR makes the order of targets count; ascending lists give equal sets
// equal hashes.
std::size_t FromToHash::operator()(const FromTo& ft) const noexcept {
  std::size_t h = std::hash<std::uint32_t>{}(ft.from);
  for (auto t : ft.to_li) h = h * 1000003u ^ std::hash<std::uint32_t>{}(t);
  return h;
}

}  // namespace yarra::langs
