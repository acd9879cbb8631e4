#include "state.h"

#include <exception>
#include <utility>

#include "fsio/fsio.h"
#include "ft/lang.h"
#include "loginit/loginit.h"

namespace yarra {
namespace {

std::vector<std::string> paths_of(const std::vector<std::pair<std::string, change::Meta>>& list) {
  std::vector<std::string> paths;
  paths.reserve(list.size());
  for (const auto& [rel, meta] : list) paths.push_back(rel);
  return paths;
}

}  // namespace

bool is_md_yml(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  auto ext = name.substr(dot + 1);
  return ext == "md" || ext == "yml";
}

Get::Get(std::string hash_dir, std::vector<change::Diff> diff_li, std::string root)
    : hash_dir(std::move(hash_dir)), diff_li(std::move(diff_li)), root(std::move(root)) {}

State* Get::get(std::uint32_t lang) {
  if (auto it = state_map.find(lang); it != state_map.end()) return &it->second;
  try {
    std::string code(ft::LANG_LI.at(lang));
    auto filter = [](std::string_view name, walk::Type type) { return type == walk::Type::Dir || is_md_yml(name); };
    auto scan = change::Scan::create(fsio::join(root, code), filter);
    auto diff = scan.diff(fsio::join(hash_dir, code + ".yml"));
    State state{paths_of(diff.changed), paths_of(diff.unchanged)};
    diff_li.push_back(std::move(diff));
    lang_diff[lang] = diff_li.size() - 1;
    return &state_map.emplace(lang, std::move(state)).first->second;
  } catch (const std::exception& e) {
    auto log = loginit::get("yarra::state");
    SPDLOG_LOGGER_ERROR(log, "{}", e.what());
    return nullptr;
  }
}

}  // namespace yarra
