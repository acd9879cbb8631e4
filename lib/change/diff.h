#pragma once
// The outcome of comparing a tree with its cache, and the cache it saves.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/change/keys.h"
#include "lib/change/meta.h"

namespace yarra::change {

// A path relative to the tree and what is known of it. The path views
// bytes that the Diff holding it keeps (`storage`).
using Entry = std::pair<std::string_view, Meta>;

struct Diff {
  std::vector<Entry> changed;
  std::vector<Entry> unchanged;
  std::string path;              // the cache file compared with, and written by save()
  std::vector<Entry> gone = {};  // cached, no longer in the tree
  // What the paths view; copies of the Diff share it.
  std::vector<std::shared_ptr<Keys>> storage = {};

  // A copy of `key` that lives as long as this Diff or a copy of it.
  std::string_view own(std::string_view key) {
    if (storage.empty()) storage.push_back(std::make_shared<Keys>());
    return storage.back()->add(key);
  }

  // Writes the cache file: one sorted line per entry. Throws std::system_error.
  void save() const;
};

// The cache at `cache_path` as it is, every entry unchanged (none when there
// is no cache): what to save for a tree that could not be compared, so
// that what is known of it stays known. Throws std::system_error.
Diff kept(const std::string& cache_path);

}  // namespace yarra::change
