#pragma once
// Sorting the files of a scan into a Diff against the cache.
#include <string>
#include <vector>

#include "lib/change/cache_index.h"
#include "lib/change/change.h"

namespace yarra::change {

// A file of the scan; a big tree has a few hundred thousand of them at once.
struct Listed {
  std::string key;
  LenTs now;
  // The hash, once known, in two halves that keep the struct small.
  std::uint64_t hash_high = 0;
  std::uint64_t hash_low = 0;
  bool hashed = false;

  u128 hash() const { return (static_cast<u128>(hash_high) << 64) | hash_low; }
  void set_hash(u128 h) {
    hash_high = static_cast<std::uint64_t>(h >> 64);
    hash_low = static_cast<std::uint64_t>(h);
    hashed = true;
  }
};

// The Diff of `files` (unique keys) against `cache` (null: there is no cache
// file), hashing what must be hashed on `threads` threads and setting back
// the times of files whose content did not change (unless `look_only`).
// Throws std::system_error: the first failure in the order the comparison
// meets the files.
Diff match(const std::string& dir, std::vector<Listed>& files, const CacheIndex* cache, std::string cache_path,
           unsigned threads, bool look_only = false);

// The threads to use for a `threads` setting (0: par::worker_count()), and
// how many of them help to read a cache of `cache_size` bytes.
unsigned threads_for(unsigned threads);
unsigned cache_helpers(long long cache_size, unsigned threads);

// Like hash_file for the file `name` in the open directory `dir_fd`, which
// is `root`/`rel` in errors.
u128 hash_file_at(int dir_fd, const char* name, const std::string& root, const std::string& rel);

// The regular files under `dir` as Scan::create finds them, in no
// particular order, with unique keys; each is hashed as it is found when
// `hash_now`, unless that fails: then it is hashed by its key where the
// comparison meets it, and fails there. Throws std::system_error for a
// directory or file that could not be read.
std::vector<Listed> list_files(const std::string& dir, const walk::Filter& filter, unsigned threads, bool hash_now);

}  // namespace yarra::change
