#pragma once
// The bytes of many keys in a few big blocks: a scan of 100k files would
// otherwise make 100k allocations for their paths and free them again.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace yarra::change {

class Keys {
 public:
  // A copy of `key`, valid as long as this object: blocks never move.
  std::string_view add(std::string_view key) {
    if (key.empty()) return {};
    if (key.size() > left_) add_block(key.size());
    std::memcpy(at_, key.data(), key.size());
    const std::string_view copy(at_, key.size());
    at_ += key.size();
    left_ -= key.size();
    return copy;
  }

 private:
  void add_block(std::size_t at_least);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace yarra::change
