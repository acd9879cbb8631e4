// Cache lines and base-66 codes on arbitrary input: the bytes round-trip
// through the code, and a line either is skipped or gives a key and times
// that write back to a line reading the same.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <utf8.h>

#include "lib/change/cache.h"
#include "lib/change/change.h"
#include "lib/fsio/fsio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string code = yarra::change::enc66(bytes);
  if (code.find_first_of("# \t\r\n") != std::string::npos) std::abort();
  if (yarra::change::dec66(code) != std::string(bytes)) std::abort();
  if (!utf8::is_valid(bytes.begin(), bytes.end())) return 0;

  auto parsed = yarra::change::parse_line(bytes);
  if (!parsed) return 0;
  std::string again = yarra::change::format_line(parsed->first, parsed->second);
  auto reparsed = yarra::change::parse_line(again);
  if (!reparsed || reparsed->first != parsed->first || reparsed->second != parsed->second) std::abort();
  return 0;
}
