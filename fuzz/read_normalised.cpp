// Reading a text for translation, on arbitrary files: text that is not
// UTF-8 is a std::system_error; any other gives the text with white space
// trimmed from the end of every line and of the whole, and nothing else
// changed. Trimming itself cuts exactly the trailing White_Space.
#include <utf8.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz/replay/mem_file.h"
#include "lib/codec/white_space.h"
#include "src/scan_tran.h"

namespace {

// Whether `s` ends in a White_Space code point.
bool ends_in_white_space(std::string_view s) {
  if (s.empty()) return false;
  auto it = s.end();
  char32_t c = utf8::prior(it, s.begin());
  return yarra::codec::is_white_space(c);
}

void check_trim(std::string_view line) {
  std::string_view kept = yarra::codec::trim_end(line);
  if (kept.data() != line.data() || kept.size() > line.size() || ends_in_white_space(kept)) std::abort();
  std::string_view cut = line.substr(kept.size());
  for (auto it = cut.begin(); it != cut.end();) {
    if (!yarra::codec::is_white_space(utf8::next(it, cut.end()))) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view txt(reinterpret_cast<const char*>(data), size);
  MemFile file(txt);
  std::string got;
  try {
    got = yarra::read_normalised(file.path());
  } catch (const std::system_error&) {
    if (utf8::is_valid(txt.begin(), txt.end())) std::abort();
    return 0;
  }
  if (!utf8::is_valid(txt.begin(), txt.end())) std::abort();
  std::string want;
  for (std::size_t start = 0;;) {
    std::size_t lf = txt.find('\n', start);
    std::string_view line = txt.substr(start, lf - start);
    check_trim(line);
    want += yarra::codec::trim_end(line);
    if (lf == std::string_view::npos) break;
    want += '\n';
    start = lf + 1;
  }
  check_trim(want);
  if (got != yarra::codec::trim_end(want)) std::abort();
  return 0;
}
