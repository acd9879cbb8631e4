#pragma once
// The source map .yarran/src.yml: for every translated file and target
// language, the source language and text key it was produced from.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "lib/txtkey/txt_key.h"

namespace yarra {

struct SourceRecord {
  std::uint32_t from = 0;
  std::string txt_key;  // bytes
  friend bool operator==(const SourceRecord&, const SourceRecord&) = default;
};

using txtkey::txt_key;

struct SourceMap {
  using Map = std::map<std::string, std::map<std::uint32_t, SourceRecord>, std::less<>>;

  std::string path;
  Map map;

  // Loads `path`; a missing file gives an empty map, entries of the wrong
  // shape are dropped. Throws std::system_error or yml::Error.
  static SourceMap load(const std::string& path);
  // The same rules on text already read; `path` is kept and named in errors.
  static SourceMap parse(const std::string& path, std::string_view txt);

  // The exact text of the file: "---", then the block mapping.
  std::string dump() const;

  // The record of the file `rel` for the language `lang`, or null.
  const SourceRecord* find(std::string_view rel, std::uint32_t lang) const;
};

}  // namespace yarra
