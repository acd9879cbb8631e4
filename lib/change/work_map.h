#pragma once
// The files of a scan that the cache has not accounted for yet: an
// open-addressing table over the scan's own keys, so that building it costs
// no allocation per file. Looking up is read-only and may run on several
// threads; taking a key out is for one thread.
#include <xxhash.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "change/change.h"

namespace yarra::change {

class WorkMap {
 public:
  static constexpr std::size_t NONE = ~std::size_t{0};

  explicit WorkMap(const std::unordered_map<std::string, LenTs>& map) {
    std::size_t cap = 16;
    while (cap < map.size() * 2) cap *= 2;
    mask_ = cap - 1;
    slots_.resize(cap);
    taken_.resize(cap);
    for (const auto& [key, len_ts] : map) {
      std::size_t i = XXH3_64bits(key.data(), key.size()) & mask_;
      while (slots_[i].used) i = (i + 1) & mask_;
      slots_[i] = {key, len_ts, true};
    }
  }

  // The slot of `key`, or NONE.
  std::size_t find(std::string_view key) const {
    for (std::size_t i = XXH3_64bits(key.data(), key.size()) & mask_; slots_[i].used; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return i;
    }
    return NONE;
  }

  // Takes the slot out; false when it was taken before.
  bool take(std::size_t slot) {
    if (taken_[slot]) return false;
    taken_[slot] = 1;
    return true;
  }

  std::string_view key(std::size_t slot) const { return slots_[slot].key; }
  const LenTs& len_ts(std::size_t slot) const { return slots_[slot].len_ts; }

  // Calls fn(key, len_ts) for every key not taken.
  template <class Fn>
  void for_each_left(Fn fn) const {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].used && !taken_[i]) fn(slots_[i].key, slots_[i].len_ts);
    }
  }

 private:
  struct Slot {
    std::string_view key;
    LenTs len_ts;
    bool used = false;
  };
  std::vector<Slot> slots_;
  std::vector<char> taken_;
  std::size_t mask_ = 0;
};

}  // namespace yarra::change
