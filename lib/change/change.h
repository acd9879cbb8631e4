#pragma once
// The change scanner: which regular files of a tree are new or have new
// content since the last comparison, with a cache of size, whole-second
// modification time and XXH3-128 hash per file.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/walk/walk.h"

namespace yarra::change {

__extension__ typedef unsigned __int128 u128;

struct LenTs {
  std::uint64_t ts = 0;   // modification time, whole seconds since 1970
  std::uint64_t len = 0;  // size in bytes
  friend bool operator==(const LenTs&, const LenTs&) = default;
};

struct Meta {
  LenTs len_ts;
  u128 hash = 0;  // XXH3-128, seed 0: high half * 2^64 + low half
  friend bool operator==(const Meta&, const Meta&) = default;
};

struct Diff {
  std::vector<std::pair<std::string, Meta>> changed;
  std::vector<std::pair<std::string, Meta>> unchanged;
  std::string path;                                     // the cache file compared with, and written by save()
  std::vector<std::pair<std::string, Meta>> gone = {};  // cached, no longer in the tree

  // Writes the cache file: one sorted line per entry. Throws std::system_error.
  void save() const;
};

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

// What Scan::create(dir, filter, threads).diff(cache_path) gives, in less
// time: the cache is read while the tree is walked, and without a cache
// each file is hashed as the walk finds it. `look_only` leaves the times
// of unchanged files as they are, so that nothing on disk changes.
Diff compare(const std::string& dir, const std::string& cache_path, const walk::Filter& filter = {},
             unsigned threads = 0, bool look_only = false);

// The cache at `cache_path` as it is, every entry unchanged (none when there
// is no cache): what to save for a tree that could not be compared, so
// that what is known of it stays known. Throws std::system_error.
Diff kept(const std::string& cache_path);

// The base-66 text code of a byte string, and back (nothing for a text with
// a character outside the alphabet).
std::string enc66(std::string_view bytes);
std::optional<std::string> dec66(std::string_view txt);

u128 hash_bytes(std::string_view bytes);
// Streams the file in 16 KiB reads. Throws std::system_error.
u128 hash_file(const std::string& path);
// How many files hash_file has opened in this process: lets a test show that
// a comparison read no file.
std::uint64_t files_opened_for_hash();

}  // namespace yarra::change
