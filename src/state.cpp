#include "src/state.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <utility>

#include "lib/fsio/fsio.h"
#include "lib/langs/lang.h"
#include "lib/loginit/loginit.h"
#include "lib/par/memory.h"
#include "lib/walk/snapshot.h"

namespace yarra {
namespace {

// About 200 files: a scan of them takes a few hundred microseconds, about
// what a thread and its malloc arena cost to start.
constexpr long long k_inline_cache_bytes = 16 * 1024;
constexpr std::size_t k_trim_files = 10000;

// The views stay valid when the Diff moves: they view its storage.
std::vector<std::string_view> paths_of(const std::vector<change::Entry>& list) {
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

bool is_lang_entry(std::string_view name, walk::Type type) { return type == walk::Type::Dir || is_md_yml(name); }

LangStates::LangStates(std::string root, LangDirs dirs, std::string hash_dir, bool look_only)
    : root_(std::move(root)), dirs_(std::move(dirs)), hash_dir_(std::move(hash_dir)), look_only_(look_only) {}

std::string LangStates::snapshot_path(const std::string& hash_dir, std::uint32_t lang) {
  return fsio::join(hash_dir, std::string(langs::k_lang_li.at(lang)) + ".dirs");
}

std::string LangStates::lang_dir(std::uint32_t lang) const { return fsio::join(root_, dirs_.folder(lang)); }

LangStates::Computed LangStates::compute(const std::string& dir, const std::string& hash_dir, std::uint32_t lang,
                                         unsigned threads, bool look_only) {
  std::string code(langs::k_lang_li.at(lang));
  // Without a snapshot that fits, every folder is read: nothing is missed.
  std::string why;
  std::unique_ptr<const walk::Snapshot> since;
  if (auto loaded = walk::Snapshot::load(snapshot_path(hash_dir, lang), k_lang_entries, &why)) {
    since = std::make_unique<const walk::Snapshot>(std::move(*loaded));
  } else {
    SPDLOG_LOGGER_DEBUG(loginit::get("yarra::state"), "{}: no folder snapshot to use: {}", code, why);
  }
  auto diff =
      change::compare(dir, fsio::join(hash_dir, code + ".yml"), is_lang_entry, threads, look_only, std::move(since));
  State state{paths_of(diff.changed), paths_of(diff.unchanged)};
  // The comparison's cache text and walk lists are freed now, in the heap
  // of the thread that ran it, where no other language's comparison can
  // reuse them: handed back, they no longer add to the peak while those
  // still grow (a tenth of it at 3 x 100k files). A small tree's are not
  // worth the system calls.
  if (diff.changed.size() + diff.unchanged.size() >= k_trim_files) par::give_back_memory();
  return {std::move(state), std::move(diff)};
}

void LangStates::prefetch(const std::vector<std::uint32_t>& langs) {
  std::vector<std::uint32_t> todo;
  for (std::uint32_t lang : langs) {
    if (!states_.contains(lang) && !prefetched_.contains(lang)) todo.push_back(lang);
  }
  // The processors are shared among the directories that exist; the
  // others are done at once. A language whose cache is small is left to
  // get(): its whole scan takes less than starting a thread for it.
  std::vector<std::uint32_t> big;
  for (std::uint32_t lang : todo) {
    struct stat st {};
    if (lang >= langs::k_lang_li.size() || ::stat(lang_dir(lang).c_str(), &st) != 0) continue;
    const std::string cache = fsio::join(hash_dir_, std::string(langs::k_lang_li[lang]) + ".yml");
    if (::stat(cache.c_str(), &st) != 0 || st.st_size >= k_inline_cache_bytes) big.push_back(lang);
  }
  unsigned share = std::max(1u, par::worker_count() / std::max<unsigned>(1, static_cast<unsigned>(big.size())));
  for (std::uint32_t lang : todo) {
    if (std::find(big.begin(), big.end(), lang) == big.end()) continue;
    prefetched_.emplace(lang,
                        par::spawn([dir = lang_dir(lang), hash_dir = hash_dir_, lang, share, look_only = look_only_] {
                          return compute(dir, hash_dir, lang, share, look_only);
                        }));
  }
}

const change::Diff* LangStates::diff_of(std::uint32_t lang) const {
  auto it = diff_index_.find(lang);
  return it == diff_index_.end() ? nullptr : &diffs_[it->second];
}

void LangStates::set(std::uint32_t lang, State state) { states_[lang] = std::move(state); }

RunRecords LangStates::take_records(change::Diff glossary, SourceMap src) {
  std::vector<change::Diff> diffs;
  diffs.reserve(diffs_.size() + 1);
  diffs.push_back(std::move(glossary));
  std::move(diffs_.begin(), diffs_.end(), std::back_inserter(diffs));
  std::map<std::uint32_t, std::size_t> index;
  for (const auto& [lang, i] : diff_index_) index.emplace(lang, i + 1);
  std::vector<RunRecords::Tree> trees;
  for (std::uint32_t lang : walked_) trees.push_back({lang_dir(lang), snapshot_path(hash_dir_, lang)});
  diffs_.clear();
  diff_index_.clear();
  states_.clear();
  walked_.clear();
  return RunRecords(std::move(diffs), std::move(index), std::move(src), std::move(trees));
}

State* LangStates::get(std::uint32_t lang) {
  if (auto it = states_.find(lang); it != states_.end()) return &it->second;
  try {
    Computed computed;
    if (auto it = prefetched_.find(lang); it != prefetched_.end()) {
      // Taken out first: a failed language is computed afresh next time.
      auto pending = std::move(it->second);
      prefetched_.erase(it);
      computed = pending.get();
    } else {
      computed = compute(lang_dir(lang), hash_dir_, lang, 0, look_only_);
    }
    keep_diff(lang, std::move(computed.diff));
    walked_.insert(lang);
    return &states_.emplace(lang, std::move(computed.state)).first->second;
  } catch (const std::exception& e) {
    auto log = loginit::get("yarra::state");
    SPDLOG_LOGGER_ERROR(log, "{}", e.what());
  }
  // The cache stays as it was, plus what the stream writes into the
  // language: else the next run takes those translations for hand edits.
  if (!diff_index_.contains(lang)) {
    try {
      keep_diff(lang, change::kept(fsio::join(hash_dir_, std::string(langs::k_lang_li.at(lang)) + ".yml")));
    } catch (const std::exception&) {
      // An unreadable cache is left alone.
    }
  }
  return nullptr;
}

void LangStates::keep_diff(std::uint32_t lang, change::Diff diff) {
  if (auto it = diff_index_.find(lang); it != diff_index_.end()) {
    diffs_[it->second] = std::move(diff);
    return;
  }
  diffs_.push_back(std::move(diff));
  diff_index_[lang] = diffs_.size() - 1;
}

}  // namespace yarra
