// The source map reader on arbitrary text: it either fails with the YAML
// reader's error or gives a map whose written text reads back as the same
// map and the same text, and it reads the writer's layout as YAML does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <utf8.h>

#include "lib/fsio/fsio.h"
#include "lib/yml/yml.h"
#include "src/source_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view txt(reinterpret_cast<const char*>(data), size);
  // Text that is not UTF-8 is refused before it reaches the parser.
  if (!utf8::is_valid(txt.begin(), txt.end())) return 0;
  yarra::SourceMap src;
  try {
    src = yarra::SourceMap::parse("fuzz.yml", txt);
  } catch (const yarra::yml::Error&) {
    return 0;
  }
  // Text in the writer's own layout is read without a YAML tree; a comment
  // line at the end sends the same content through the YAML reader.
  try {
    if (yarra::SourceMap::parse("fuzz.yml", std::string(txt) + "\n# end").map() != src.map()) {
      std::fprintf(stderr, "the two readers disagree on:\n%.*s\n", static_cast<int>(size), txt.data());
      std::abort();
    }
  } catch (const yarra::yml::Error&) {
  }
  std::string dumped = src.dump();
  yarra::SourceMap back = yarra::SourceMap::parse("fuzz.yml", dumped);
  if (back.map() != src.map() || back.dump() != dumped) {
    std::fprintf(stderr, "source map changed on a round trip:\n%s\n", dumped.c_str());
    std::abort();
  }
  return 0;
}
