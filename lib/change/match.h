#pragma once
// Sorting the files of a scan into a Diff against the cache.
#include <string>
#include <vector>

#include "lib/change/cache_index.h"
#include "lib/change/diff.h"
#include "lib/change/scan.h"

namespace yarra::change {

// The Diff of `files` (unique keys) against `cache` (null: there is no cache
// file), hashing what must be hashed on `threads` threads and setting back
// the times of files whose content did not change (unless `look_only`).
// Throws std::system_error: the first failure in the order the comparison
// meets the files.
Diff match(const std::string& dir, Files& files, const CacheIndex* cache, std::string cache_path, unsigned threads,
           bool look_only = false);

// The threads to use for a `threads` setting (0: par::worker_count()), and
// how many of them help to read a cache of `cache_size` bytes.
unsigned threads_for(unsigned threads);
unsigned cache_helpers(long long cache_size, unsigned threads);

}  // namespace yarra::change
