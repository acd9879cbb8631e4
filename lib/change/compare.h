#pragma once
// The walk and the cache read in one pass.
#include <memory>
#include <string>

#include "lib/change/diff.h"
#include "lib/walk/snapshot.h"
#include "lib/walk/walk.h"

namespace yarra::change {

// What Scan::create(dir, filter, threads).diff(cache_path) gives, in less
// time: the cache is read while the tree is walked, and without a cache
// each file is hashed as the walk finds it. `look_only` leaves the times
// of unchanged files as they are, so that nothing on disk changes. The
// folders that kept the stamp `since` recorded are not read again; it is
// dropped as soon as the walk is over, before the files are matched.
Diff compare(const std::string& dir, const std::string& cache_path, const walk::Filter& filter = {},
             unsigned threads = 0, bool look_only = false, std::unique_ptr<const walk::Snapshot> since = nullptr);

}  // namespace yarra::change
