#pragma once
// A set of paths that only grows, without an allocation per path: the
// paths are views, so what they point into must outlive the set.
#include <xxhash.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace yarra {

class PathSet {
 public:
  // Room for `n` paths before the table grows.
  void reserve(std::size_t n) {
    if (n * 2 > slots_.size()) rehash(n * 2);
  }

  void insert(std::string_view path) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
    std::uint64_t hash = XXH3_64bits(path.data(), path.size());
    std::size_t i = hash & mask_;
    for (; slots_[i].used; i = (i + 1) & mask_) {
      if (slots_[i].hash == hash && slots_[i].path == path) return;
    }
    slots_[i] = {path, hash, true};
    ++size_;
  }

  bool contains(std::string_view path) const {
    if (slots_.empty()) return false;
    std::uint64_t hash = XXH3_64bits(path.data(), path.size());
    for (std::size_t i = hash & mask_; slots_[i].used; i = (i + 1) & mask_) {
      if (slots_[i].hash == hash && slots_[i].path == path) return true;
    }
    return false;
  }

 private:
  struct Slot {
    std::string_view path;
    std::uint64_t hash = 0;
    bool used = false;
  };

  void rehash(std::size_t at_least) {
    std::size_t cap = 16;
    while (cap < at_least) cap *= 2;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
    for (const Slot& slot : old) {
      if (!slot.used) continue;
      std::size_t i = slot.hash & mask_;
      while (slots_[i].used) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace yarra
