#include "src/state.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "lib/fsio/fsio.h"
#include "lib/langs/lang.h"
#include "lib/loginit/loginit.h"

namespace yarra {
namespace {

// The views stay valid when the Diff moves: its lists keep their storage.
std::vector<std::string_view> paths_of(const std::vector<std::pair<std::string, change::Meta>>& list) {
  std::vector<std::string_view> paths;
  paths.reserve(list.size());
  for (const auto& [rel, meta] : list) paths.push_back(rel);
  return paths;
}

}  // namespace

bool is_md_yml(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  auto ext = name.substr(dot + 1);
  return ext == "md" || ext == "mdx" || ext == "yml";
}

LangStates::LangStates(std::string hash_dir, std::vector<change::Diff> diff_li, std::string root)
    : hash_dir(std::move(hash_dir)), diff_li(std::move(diff_li)), root(std::move(root)) {}

LangStates::Computed LangStates::compute(const std::string& dir, const std::string& hash_dir, std::uint32_t lang,
                                         unsigned threads, bool look_only) {
  std::string code(langs::LANG_LI.at(lang));
  auto filter = [](std::string_view name, walk::Type type) { return type == walk::Type::Dir || is_md_yml(name); };
  auto diff = change::compare(dir, fsio::join(hash_dir, code + ".yml"), filter, threads, look_only);
  State state{paths_of(diff.changed), paths_of(diff.unchanged)};
  return {std::move(state), std::move(diff)};
}

void LangStates::prefetch(const std::vector<std::uint32_t>& langs) {
  std::vector<std::uint32_t> todo;
  for (std::uint32_t lang : langs) {
    if (!state_map.contains(lang) && !prefetched_.contains(lang)) todo.push_back(lang);
  }
  // The processors are shared among the directories that exist; the
  // others are done at once.
  unsigned existing = 0;
  for (std::uint32_t lang : todo) {
    struct stat st {};
    if (lang < langs::LANG_LI.size() && ::stat(fsio::join(root, dirs.folder(lang)).c_str(), &st) == 0) ++existing;
  }
  unsigned share = std::max(1u, par::worker_count() / std::max(1u, existing));
  for (std::uint32_t lang : todo) {
    prefetched_.emplace(lang,
                        par::spawn([dir = fsio::join(root, dirs.folder(lang)), hash_dir = hash_dir, lang, share,
                                    look_only = look_only] { return compute(dir, hash_dir, lang, share, look_only); }));
  }
}

const change::Diff* LangStates::diff_of(std::uint32_t lang) const {
  auto it = lang_diff.find(lang);
  return it == lang_diff.end() ? nullptr : &diff_li[it->second];
}

State* LangStates::get(std::uint32_t lang) {
  if (auto it = state_map.find(lang); it != state_map.end()) return &it->second;
  try {
    Computed computed;
    if (auto it = prefetched_.find(lang); it != prefetched_.end()) {
      // Taken out first: a failed language is computed afresh next time.
      auto pending = std::move(it->second);
      prefetched_.erase(it);
      computed = pending.get();
    } else {
      computed = compute(fsio::join(root, dirs.folder(lang)), hash_dir, lang, 0, look_only);
    }
    keep_diff(lang, std::move(computed.diff));
    return &state_map.emplace(lang, std::move(computed.state)).first->second;
  } catch (const std::exception& e) {
    auto log = loginit::get("yarra::state");
    SPDLOG_LOGGER_ERROR(log, "{}", e.what());
  }
  // The cache stays as it was, plus what the stream writes into the
  // language: else the next run takes those translations for hand edits.
  if (!lang_diff.contains(lang)) {
    try {
      keep_diff(lang, change::kept(fsio::join(hash_dir, std::string(langs::LANG_LI.at(lang)) + ".yml")));
    } catch (const std::exception&) {
      // An unreadable cache is left alone.
    }
  }
  return nullptr;
}

void LangStates::keep_diff(std::uint32_t lang, change::Diff diff) {
  if (auto it = lang_diff.find(lang); it != lang_diff.end()) {
    diff_li[it->second] = std::move(diff);
    return;
  }
  diff_li.push_back(std::move(diff));
  lang_diff[lang] = diff_li.size() - 1;
}

}  // namespace yarra
