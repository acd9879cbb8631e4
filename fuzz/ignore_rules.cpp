// Ignore-file rules on arbitrary text: the first byte says whether the path
// is a directory, the text up to the first NUL is the file and the rest the
// path. Matching never fails, and a last rule "*" or "!*" decides for any
// name it covers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <utf8.h>

#include "lib/walk/ignore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using yarra::walk::Rules;
  using yarra::walk::Verdict;
  bool is_dir = data[0] & 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t nul = rest.find('\0');
  std::string_view txt = rest.substr(0, nul);
  std::string_view path = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);

  Rules::parse(txt).match(path, name, is_dir);
  bool plain_name = !name.empty() && utf8::is_valid(name.begin(), name.end());
  if (!plain_name) return 0;
  std::string file(txt);
  if (Rules::parse(file + "\n*\n").match(path, name, is_dir) != Verdict::Ignore) std::abort();
  if (Rules::parse(file + "\n!*\n").match(path, name, is_dir) != Verdict::Keep) std::abort();
  return 0;
}
