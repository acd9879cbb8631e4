#include "lib/change/keys.h"

#include <algorithm>

namespace yarra::change {

// Big enough that a tree of 100k paths needs a few hundred blocks.
constexpr std::size_t k_block_bytes = 64 * 1024;

void Keys::add_block(std::size_t at_least) {
  const std::size_t size = std::max(k_block_bytes, at_least);
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
  at_ = blocks_.back().get();
  left_ = size;
}

}  // namespace yarra::change
