#pragma once
// The source map .yarran/src.yml: for every translated file and target
// language, the source language and text key it was produced from.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "lib/txtkey/txt_key.h"

namespace yarra {

struct SourceRecord {
  std::uint32_t from = 0;
  std::string txt_key;  // bytes
  friend bool operator==(const SourceRecord&, const SourceRecord&) = default;
};

using txtkey::txt_key;

class SourceMap {
 public:
  using Map = std::map<std::string, std::map<std::uint32_t, SourceRecord>, std::less<>>;

  std::string path;

  SourceMap() = default;
  explicit SourceMap(std::string p) : path(std::move(p)) {}

  // Loads `path`; a missing file gives an empty map, entries of the wrong
  // shape are dropped. Throws std::system_error or yml::Error.
  static SourceMap load(const std::string& path);
  // The same rules on text already read; `path` is kept and named in errors.
  static SourceMap parse(const std::string& path, std::string_view txt);

  // The records by path. Text in the layout dump() writes is only checked
  // when it is loaded and read into records the first time they are asked
  // for: a run with nothing to send never needs them, and a big map's
  // records take several times the memory of its text. Not for several
  // threads at once.
  Map& map();
  const Map& map() const;

  // The exact text of the file: "---", then the block mapping.
  std::string dump() const;

  // The record of the file `rel` for the language `lang`, or null.
  const SourceRecord* find(std::string_view rel, std::uint32_t lang) const;

 private:
  // `check_utf8`: text not in the own layout must be UTF-8, or it is an error.
  static SourceMap from_text(const std::string& path, std::string txt, bool check_utf8);

  mutable std::string unread_;  // checked text whose records map_ does not hold yet
  mutable Map map_;
};

}  // namespace yarra
