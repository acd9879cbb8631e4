#include "src/yml_lang.h"

#include <utf8.h>

#include <string>

#include "lib/langs/lang.h"

namespace yarra {
namespace {

// The last normal component: empty and "." components do not count, and
// a path that ends in ".." has none.
std::optional<std::string_view> file_name(std::string_view path) {
  while (!path.empty()) {
    std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    if (last.empty() || last == ".") continue;
    if (last == "..") return std::nullopt;
    return last;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> yml_lang(std::string_view path) {
  auto raw = file_name(path);
  if (!raw) return std::nullopt;
  std::string name = utf8::replace_invalid(std::string(*raw));
  constexpr std::string_view ext = ".yml";
  if (name.size() <= ext.size() || !name.ends_with(ext)) return std::nullopt;
  return langs::lang_index(std::string_view(name).substr(0, name.size() - ext.size()));
}

}  // namespace yarra
