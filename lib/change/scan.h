#pragma once
// The files of a tree as the walk finds them, ready to compare with a cache.
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "lib/change/diff.h"
#include "lib/change/meta.h"
#include "lib/walk/walk.h"

namespace yarra::change {

struct Scan {
  std::string dir;
  std::unordered_map<std::string, LenTs> map;  // relative path -> time and size
  unsigned threads = 0;                        // for the walk and diff(); 0: one per processor online
  // A directory or file of the tree that could not be read, which diff()
  // throws: its files would otherwise look deleted.
  std::exception_ptr failure;

  // Walks `dir` (ignore files honoured, hidden entries skipped) and records
  // every regular file that `filter` lets through. A file whose path cannot
  // be recorded in the cache (not UTF-8, a line feed, a first character
  // the cache reader skips) or is too long for the system is left out with
  // a warning on standard error. Never throws. Scans that run at the same
  // time share the processors better with a smaller `threads` each.
  static Scan create(const std::string& dir, const walk::Filter& filter = {}, unsigned threads = 0);

  // Compares with the cache at `cache_path`, hashing files where needed and
  // setting back the time of files whose content did not change. Throws
  // std::system_error, `failure` first.
  Diff diff(const std::string& cache_path) const;
};

// A file of the scan; a big tree has a few hundred thousand of them at once.
struct Listed {
  std::string_view key;  // in the Keys the listing returns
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

// The files of a scan in blocks of a fixed size: a list that doubles as it
// grows holds up to three times its files while it moves, and the walk's
// workers' lists would be copied into one. A block's files are made as they
// come, so that the part of it not yet filled is never touched: every walk
// thread starts one, and a small tree fills little of them.
class Files {
 public:
  static constexpr std::size_t k_block = 1024;

  std::size_t size() const { return size_; }
  Listed& operator[](std::size_t i) { return blocks_[i / k_block].get()[i % k_block]; }
  const Listed& operator[](std::size_t i) const { return blocks_[i / k_block].get()[i % k_block]; }

  void push_back(const Listed& file) { emplace_back() = file; }

  // A new file at the end, to be filled in.
  Listed& emplace_back() {
    if (size_ % k_block == 0) add_block();
    Listed* file = new (blocks_.back().get() + size_ % k_block) Listed;
    ++size_;
    return *file;
  }

  // The files of all `parts` in one list, taking over their whole blocks
  // and copying only the rest; the parts are left empty.
  static Files merge(std::vector<Files>& parts);

 private:
  // Listed needs no destructor, so a block is only storage to hand back.
  static_assert(std::is_trivially_destructible_v<Listed>);
  void add_block();
  struct Release {
    void operator()(Listed* block) const { ::operator delete(block); }
  };
  std::vector<std::unique_ptr<Listed, Release>> blocks_;
  std::size_t size_ = 0;
};

// The regular files under `dir` as Scan::create finds them, in no
// particular order, with unique keys; each is hashed as it is found when
// `hash_now`, unless that fails: then it is hashed by its key where the
// comparison meets it, and fails there. Throws std::system_error for a
// directory or file that could not be read. The keys view `keys`. The
// folders that kept the stamp `since` recorded are not read again.
Files list_files(const std::string& dir, const walk::Filter& filter, unsigned threads, bool hash_now,
                 std::vector<std::shared_ptr<Keys>>& keys, const walk::Snapshot* since = nullptr);

}  // namespace yarra::change
