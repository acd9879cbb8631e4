// The glob compiler on arbitrary input: the first byte picks the mode, the
// rest up to a line feed is the pattern and after it the path. Compiling
// either fails with a message that names the pattern or gives a matcher
// that takes any path, and a pattern without special characters matches
// exactly itself.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <utf8.h>

#include "lib/fsio/fsio.h"
#include "lib/glob/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using yarra::glob::Mode;
  Mode mode = data[0] & 1 ? Mode::Path : Mode::Cross;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t nl = rest.find('\n');
  std::string_view pattern = rest.substr(0, nl);
  std::string_view path = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  yarra::glob::Glob glob;
  try {
    glob = yarra::glob::Glob::compile(pattern, mode);
  } catch (const yarra::glob::Error& e) {
    // what() is a C string: a NUL of the pattern ends it.
    const std::string want = "error parsing glob '" + std::string(pattern) + "': ";
    const std::string_view got = e.what();
    const std::size_t nul = want.find('\0');
    if (nul == std::string::npos ? !got.starts_with(want) : got != std::string_view(want).substr(0, nul)) std::abort();
    return 0;
  }
  glob.matches(path);
  bool literal =
      pattern.find_first_of("*?[{\\") == std::string_view::npos && utf8::is_valid(pattern.begin(), pattern.end());
  if (literal) {
    if (!glob.matches(pattern)) std::abort();
    if (path != pattern && utf8::is_valid(path.begin(), path.end()) && glob.matches(path)) std::abort();
  }
  return 0;
}
