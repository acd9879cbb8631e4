// The log filter on arbitrary text: parsing never fails, the directives it
// refuses are, in order, some of the text's comma-separated pieces (blanks
// trimmed), and the pieces it keeps parse again without a refusal and to
// the same levels.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/loginit/filter.h"

namespace {

const std::vector<std::string> targets = {"", "yarra", "yarra::recv", "yarra::scan_tran", "other", "yarra::recv::x"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using yarra::loginit::Filter;
  std::string_view txt(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> bad_li;
  Filter filter = Filter::parse(txt, &bad_li);
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    std::size_t comma = txt.find(',', start);
    std::string_view piece = txt.substr(start, comma - start);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.remove_suffix(1);
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::string kept;
  std::size_t bad = 0;
  for (std::string_view piece : pieces) {
    if (bad < bad_li.size() && bad_li[bad] == piece) {
      ++bad;
      continue;
    }
    if (!kept.empty()) kept += ',';
    kept += piece;
  }
  if (bad != bad_li.size()) std::abort();
  std::vector<std::string> again_bad;
  Filter again = Filter::parse(kept, &again_bad);
  if (!again_bad.empty()) std::abort();
  for (const auto& target : targets) {
    if (filter.level_of(target) != again.level_of(target)) std::abort();
  }
  return 0;
}
