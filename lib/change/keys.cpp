#include "lib/change/keys.h"

#include <algorithm>
#include <cstring>

namespace yarra::change {

// Big enough that a tree of 100k paths needs a few hundred blocks.
constexpr std::size_t k_block_bytes = 64 * 1024;

std::string_view Keys::add(std::string_view key) {
  if (key.empty()) return {};
  if (key.size() > left_) {
    const std::size_t size = std::max(k_block_bytes, key.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    at_ = blocks_.back().get();
    left_ = size;
  }
  std::memcpy(at_, key.data(), key.size());
  const std::string_view copy(at_, key.size());
  at_ += key.size();
  left_ -= key.size();
  return copy;
}

}  // namespace yarra::change
