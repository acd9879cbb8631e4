#include "src/path_set.h"

#include <xxhash.h>

#include "lib/par/par.h"

namespace yarra {
namespace {

constexpr std::size_t k_chunk = 4096;
// Misses in a row after which a piece stops looking by order.
constexpr int k_out_of_order = 16;
// How many paths ahead the comparison by order loads their bytes.
constexpr std::size_t k_ahead = 8;

std::uint64_t hash_of(std::string_view path) { return XXH3_64bits(path.data(), path.size()); }
std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

}  // namespace

bool PathSet::holds(std::uint64_t slot, std::string_view path, std::uint64_t hash) const {
  return (slot >> 32) == tag_of(hash) && paths_[(slot & 0xFFFFFFFF) - 1] == path;
}

void PathSet::insert(std::string_view path) { paths_.push_back(path); }

void PathSet::insert_all(std::span<const std::string_view> paths) {
  paths_.insert(paths_.end(), paths.begin(), paths.end());
}

void PathSet::grow(std::size_t at_least) const {
  if (at_least * 2 <= slots_.size()) return;
  std::size_t cap = 16;
  while (cap < at_least * 2) cap *= 2;
  slots_.assign(cap, 0);
  mask_ = cap - 1;
  const std::size_t done = indexed_.load(std::memory_order_relaxed);
  for (std::size_t at = 0; at < done; ++at) {
    const std::uint64_t hash = hash_of(paths_[at]);
    std::size_t i = hash & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = (static_cast<std::uint64_t>(tag_of(hash)) << 32) | (at + 1);
  }
}

void PathSet::index_pending() const {
  const std::size_t from = indexed_.load(std::memory_order_relaxed);
  std::vector<std::uint64_t> hashes(paths_.size() - from);
  par::parallel_for(hashes.size(), 0, k_chunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) hashes[i] = hash_of(paths_[from + i]);
  });
  grow(paths_.size());
  for (std::size_t at = from; at < paths_.size(); ++at) {
    const std::uint64_t hash = hashes[at - from];
    std::size_t i = hash & mask_;
    while (slots_[i] != 0 && !holds(slots_[i], paths_[at], hash)) i = (i + 1) & mask_;
    // A repeat keeps the slot of its first place.
    if (slots_[i] == 0) slots_[i] = (static_cast<std::uint64_t>(tag_of(hash)) << 32) | (at + 1);
  }
}

void PathSet::index() const {
  if (indexed_.load(std::memory_order_acquire) == paths_.size()) return;
  std::lock_guard lock(index_mu_);
  if (indexed_.load(std::memory_order_relaxed) == paths_.size()) return;
  index_pending();
  indexed_.store(paths_.size(), std::memory_order_release);
}

std::ptrdiff_t PathSet::find(std::string_view path) const {
  if (slots_.empty()) return -1;
  const std::uint64_t hash = hash_of(path);
  for (std::size_t i = hash & mask_; slots_[i] != 0; i = (i + 1) & mask_) {
    if (holds(slots_[i], path, hash)) return static_cast<std::ptrdiff_t>(slots_[i] & 0xFFFFFFFF) - 1;
  }
  return -1;
}

bool PathSet::contains(std::string_view path) const {
  index();
  return find(path) >= 0;
}

std::vector<char> PathSet::contains_all(const std::vector<std::string_view>& paths) const {
  std::vector<char> out(paths.size());
  // By order first: each path is compared with the one inserted after the
  // last found (a piece starts at its own place), and with the one after
  // that, for a path missing from either side.
  std::atomic<bool> unsure{false};
  par::parallel_for(paths.size(), 0, k_chunk, [&](std::size_t begin, std::size_t end) {
    std::size_t next = begin;
    int misses = 0;
    for (std::size_t i = begin; i < end; ++i) {
      // The paths' bytes lie all over their languages' key blocks.
      if (i + k_ahead < end) {
        __builtin_prefetch(paths[i + k_ahead].data());
        if (next + k_ahead < paths_.size()) __builtin_prefetch(paths_[next + k_ahead].data());
      }
      if (misses < k_out_of_order) {
        if (next < paths_.size() && paths_[next] == paths[i]) {
          out[i] = 1;
          next += 1;
          misses = 0;
          continue;
        }
        if (next + 1 < paths_.size() && paths_[next + 1] == paths[i]) {
          out[i] = 1;
          next += 2;
          misses = 0;
          continue;
        }
        ++misses;
      }
      out[i] = k_unknown;
      unsure.store(true, std::memory_order_relaxed);
    }
  });
  if (!unsure) return out;

  // The rest through the hash table, each found place telling where the
  // next path may be.
  index();
  par::parallel_for(paths.size(), 0, k_chunk, [&](std::size_t begin, std::size_t end) {
    std::size_t next = paths_.size();
    for (std::size_t i = begin; i < end; ++i) {
      if (out[i] != k_unknown) continue;
      if (next < paths_.size() && paths_[next] == paths[i]) {
        out[i] = 1;
        ++next;
        continue;
      }
      const std::ptrdiff_t at = find(paths[i]);
      out[i] = at >= 0;
      next = at >= 0 ? static_cast<std::size_t>(at) + 1 : next;
    }
  });
  return out;
}

}  // namespace yarra
