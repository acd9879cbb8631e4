#pragma once
// A set of paths that only grows, without an allocation per path: the
// paths are views, so what they point into must outlive the set. The bulk
// calls spread their work over the processors, for the lists of 100k paths
// a big project has per language.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace yarra {

class PathSet {
 public:
  PathSet() = default;
  PathSet(const PathSet&) = delete;
  PathSet& operator=(const PathSet&) = delete;

  // Not while a lookup runs.
  void insert(std::string_view path);
  void insert_all(std::span<const std::string_view> paths);
  // Safe from several threads at once.
  bool contains(std::string_view path) const;
  // contains() of each path, in the same order. Paths asked for in the
  // order they were inserted, as the lists of two languages' caches of the
  // same tree are, are found by comparing each with the next one inserted:
  // the hash table is built only for those that are not.
  std::vector<char> contains_all(const std::vector<std::string_view>& paths) const;

 private:
  static constexpr char k_unknown = 2;  // in contains_all(), before the hash table

  // The hash table of every path inserted; the paths are hashed only when
  // a lookup first needs them.
  void index() const;
  void index_pending() const;
  void grow(std::size_t at_least) const;
  // The place in paths_ of `path`, or -1.
  std::ptrdiff_t find(std::string_view path) const;
  // Whether the used slot `slot` is that of `path`.
  bool holds(std::uint64_t slot, std::string_view path, std::uint64_t hash) const;

  std::vector<std::string_view> paths_;  // in insertion order, repeats kept
  // Per slot: the place in paths_ plus one (0 for a free slot) in the low
  // half, the path's hash in the high half.
  mutable std::vector<std::uint64_t> slots_;
  mutable std::size_t mask_ = 0;
  mutable std::atomic<std::size_t> indexed_{0};  // paths_[0, indexed_) are in slots_
  mutable std::mutex index_mu_;
};

}  // namespace yarra
