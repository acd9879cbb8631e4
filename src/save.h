#pragma once
// What the end of a successful run writes: the change caches and the
// source map.
#include <cstdint>
#include <map>
#include <vector>

#include "change/change.h"
#include "src.h"
#include "written.h"

namespace yarra {

struct Save {
  std::vector<change::Diff> diff_li;  // the glossary's first, then per language
  std::map<std::uint32_t, std::size_t> lang_diff;  // language -> its Diff in diff_li
  Src src;

  // After a stream that ended well: every cache and the source map, with
  // the translations written recorded as known, and the sources of failed
  // results left out of their cache so that the next run sends them again.
  // Never fails: problems are logged with target yarra::save.
  void save(const Received& received);

  // After a stream that broke: only the translations it wrote go into their
  // languages' caches; everything else stays as it was, so the next run
  // sends the same work again without taking those files for hand edits.
  void save_written(const Received& received);
};

}  // namespace yarra
