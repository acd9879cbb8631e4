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

  // Records `written` in their languages' Diff, then writes every cache and
  // the source map. Never fails: problems are logged with target yarra::save.
  void save(const std::vector<Written>& written);
};

}  // namespace yarra
