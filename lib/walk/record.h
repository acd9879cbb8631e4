#pragma once
// What a walk notes of each folder it walks, for Snapshot::take.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/walk/snapshot.h"
#include "lib/walk/walk.h"

namespace yarra::walk {

struct Seen {
  std::string rel;
  Snapshot::Folder folder;  // without `at`
  std::string kept;         // per entry: its Type as a byte, its name, a NUL byte
};

// One worker's folders, on cache lines of its own: neighbouring workers'
// lists would pass a line back and forth with every folder added.
struct alignas(64) WorkerSeen {
  std::vector<Seen> folders;
};

struct Recording {
  std::int64_t now_ns = 0;       // when the snapshot counts as taken
  std::vector<WorkerSeen> seen;  // by worker
  std::uint64_t fingerprint = 0;
};

// walk() that also notes every folder in `rec`.
Stats walk_recording(const std::string& root, const Options& opt, const Visit& visit, Recording& rec);

}  // namespace yarra::walk
