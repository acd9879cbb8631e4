#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace yarra::langs {

// One source language and its targets. `to_li` is ascending without
// duplicates; empty means every language of the table but `from`.
struct FromTo {
  std::uint32_t from = 0;
  std::vector<std::uint32_t> to_li;

  // The targets to use: `to_li`, or all other languages when it is empty.
  std::vector<std::uint32_t> to_lang_li() const;

  friend bool operator==(const FromTo&, const FromTo&) = default;
  friend auto operator<=>(const FromTo&, const FromTo&) = default;
};

struct FromToHash {
  std::size_t operator()(const FromTo& ft) const noexcept;
};

}  // namespace yarra::langs
