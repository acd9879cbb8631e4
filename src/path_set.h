#pragma once
// A set of paths that only grows, without an allocation per path: the
// paths are views, so what they point into must outlive the set. The bulk
// calls spread the hashing over the processors, for the lists of 100k paths
// a big project has per language.
#include <cstdint>
#include <string_view>
#include <vector>

namespace yarra {

class PathSet {
 public:
  void insert(std::string_view path);
  void insert_all(const std::vector<std::string_view>& paths);
  bool contains(std::string_view path) const;
  // contains() of each path, in the same order.
  std::vector<char> contains_all(const std::vector<std::string_view>& paths) const;

 private:
  static std::uint64_t hash_of(std::string_view path);
  void insert_hashed(std::string_view path, std::uint64_t hash);
  bool contains_hashed(std::string_view path, std::uint64_t hash) const;
  void grow(std::size_t at_least);
  // Whether the used slot `slot` is that of `path`.
  bool holds(std::uint64_t slot, std::string_view path, std::uint64_t hash) const;

  std::vector<std::string_view> paths_;
  // Per slot: the place in paths_ plus one (0 for a free slot) in the low
  // half, the path's hash in the high half.
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
};

}  // namespace yarra
