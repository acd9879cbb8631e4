#include "src/path_set.h"

#include <xxhash.h>

#include "lib/par/par.h"

namespace yarra {
namespace {

constexpr std::size_t k_chunk = 4096;

std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

}  // namespace

bool PathSet::holds(std::uint64_t slot, std::string_view path, std::uint64_t hash) const {
  return (slot >> 32) == tag_of(hash) && paths_[(slot & 0xFFFFFFFF) - 1] == path;
}

std::uint64_t PathSet::hash_of(std::string_view path) { return XXH3_64bits(path.data(), path.size()); }

void PathSet::grow(std::size_t at_least) {
  if (at_least * 2 <= slots_.size()) return;
  std::size_t cap = 16;
  while (cap < at_least * 2) cap *= 2;
  slots_.assign(cap, 0);
  mask_ = cap - 1;
  for (std::size_t at = 0; at < paths_.size(); ++at) {
    std::uint64_t hash = hash_of(paths_[at]);
    std::size_t i = hash & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = (static_cast<std::uint64_t>(tag_of(hash)) << 32) | (at + 1);
  }
}

void PathSet::insert_hashed(std::string_view path, std::uint64_t hash) {
  grow(paths_.size() + 1);
  std::size_t i = hash & mask_;
  for (; slots_[i] != 0; i = (i + 1) & mask_) {
    if (holds(slots_[i], path, hash)) return;
  }
  paths_.push_back(path);
  slots_[i] = (static_cast<std::uint64_t>(tag_of(hash)) << 32) | paths_.size();
}

bool PathSet::contains_hashed(std::string_view path, std::uint64_t hash) const {
  if (slots_.empty()) return false;
  for (std::size_t i = hash & mask_; slots_[i] != 0; i = (i + 1) & mask_) {
    if (holds(slots_[i], path, hash)) return true;
  }
  return false;
}

void PathSet::insert(std::string_view path) { insert_hashed(path, hash_of(path)); }

bool PathSet::contains(std::string_view path) const { return contains_hashed(path, hash_of(path)); }

void PathSet::insert_all(const std::vector<std::string_view>& paths) {
  std::vector<std::uint64_t> hashes(paths.size());
  par::parallel_for(paths.size(), 0, k_chunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) hashes[i] = hash_of(paths[i]);
  });
  grow(paths_.size() + paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) insert_hashed(paths[i], hashes[i]);
}

std::vector<char> PathSet::contains_all(const std::vector<std::string_view>& paths) const {
  std::vector<char> out(paths.size());
  par::parallel_for(paths.size(), 0, k_chunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) out[i] = static_cast<char>(contains(paths[i]));
  });
  return out;
}

}  // namespace yarra
