#pragma once
// Reading a cache file against the files of a scan.
#include <cstddef>
#include <string>
#include <vector>

#include "change/change.h"
#include "change/work_map.h"

namespace yarra::change {

// A cached file whose time or size moved: it sits in `unchanged` at `at`
// until its hash says where it belongs.
struct Pending {
  std::size_t at;
  LenTs now;
};

// Reads the cache at `path` line by line through an 8 KiB buffer and takes
// every line's key out of `work`, in line order: a file on the fast path
// goes to `out.unchanged`, any other file to `out.unchanged` and `pending`.
// Lines are parsed on `threads` helper threads while reading goes on.
// Throws std::system_error when the file cannot be opened.
void read_cache(const std::string& path, WorkMap& work, Diff& out, std::vector<Pending>& pending, unsigned threads);

}  // namespace yarra::change
