#pragma once
// The outcome of comparing a tree with its cache, and the cache it saves.
#include <string>
#include <utility>
#include <vector>

#include "lib/change/meta.h"

namespace yarra::change {

struct Diff {
  std::vector<std::pair<std::string, Meta>> changed;
  std::vector<std::pair<std::string, Meta>> unchanged;
  std::string path;                                     // the cache file compared with, and written by save()
  std::vector<std::pair<std::string, Meta>> gone = {};  // cached, no longer in the tree

  // Writes the cache file: one sorted line per entry. Throws std::system_error.
  void save() const;
};

// The cache at `cache_path` as it is, every entry unchanged (none when there
// is no cache): what to save for a tree that could not be compared, so
// that what is known of it stays known. Throws std::system_error.
Diff kept(const std::string& cache_path);

}  // namespace yarra::change
