#pragma once
// The source map .yarran/src.yml: for every translated file and target
// language, the source language and text key it was produced from.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace yarra {

struct SrcRecord {
  std::uint32_t from = 0;
  std::string txt_key;  // bytes
  friend bool operator==(const SrcRecord&, const SrcRecord&) = default;
};

// The short identity of a text: the text itself up to 16 bytes, otherwise
// its XXH3-128 (little-endian) and the length beyond 16 in the fewest bytes.
std::string txt_key(std::string_view txt);

struct Src {
  using Map = std::map<std::string, std::map<std::uint32_t, SrcRecord>, std::less<>>;

  std::string path;
  Map map;

  // Loads `path`; a missing file gives an empty map, entries of the wrong
  // shape are dropped. Throws std::system_error or yml::Error.
  static Src load(const std::string& path);
  // The same rules on text already read; `path` is kept and named in errors.
  static Src parse(const std::string& path, std::string_view txt);

  // The exact text of the file: "---", then the block mapping.
  std::string dump() const;
};

}  // namespace yarra
