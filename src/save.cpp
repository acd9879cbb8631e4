#include "save.h"

#include <exception>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "fsio/fsio.h"
#include "loginit/loginit.h"

namespace yarra {
namespace {

using Metas = std::unordered_map<std::string_view, const change::Meta*>;

// The written files by the index of their language's Diff.
std::map<std::size_t, Metas> by_diff(const std::map<std::uint32_t, std::size_t>& lang_diff,
                                     const std::vector<Written>& written) {
  std::map<std::size_t, Metas> out;
  for (const auto& w : written) {
    auto it = lang_diff.find(w.lang);
    if (it != lang_diff.end()) out[it->second][w.rel] = &w.meta;
  }
  return out;
}

// Puts what the stream wrote into the Diff as known content. One pass per
// list, since a run can write 100k files.
void record(change::Diff& diff, const Metas& metas) {
  auto is_written = [&metas](const auto& entry) { return metas.contains(entry.first); };
  std::erase_if(diff.changed, is_written);
  std::erase_if(diff.unchanged, is_written);
  for (const auto& [rel, meta] : metas) diff.unchanged.emplace_back(std::string(rel), *meta);
}

// Leaves the sources of failed results out of their cache, so the next run
// takes them for new and sends them again.
void forget_failed(std::vector<change::Diff>& diff_li, const std::map<std::uint32_t, std::size_t>& lang_diff,
                   const Src& src, const std::vector<Failed>& failed) {
  std::map<std::size_t, std::unordered_set<std::string_view>> by_source;
  for (const auto& f : failed) {
    auto path = src.map.find(f.rel);
    if (path == src.map.end()) continue;
    auto record = path->second.find(f.lang);
    if (record == path->second.end()) continue;
    auto diff = lang_diff.find(record->second.from);
    if (diff != lang_diff.end()) by_source[diff->second].insert(f.rel);
  }
  for (auto& [index, rels] : by_source) {
    auto is_failed = [&rels](const auto& entry) { return rels.contains(entry.first); };
    std::erase_if(diff_li[index].changed, is_failed);
    std::erase_if(diff_li[index].unchanged, is_failed);
  }
}

void save_logged(const change::Diff& diff, const std::shared_ptr<spdlog::logger>& log) {
  try {
    diff.save();
  } catch (const std::exception& e) {
    SPDLOG_LOGGER_ERROR(log, "{}", e.what());
  }
}

}  // namespace

void Save::save(const Received& received) {
  auto log = loginit::get("yarra::save");
  for (auto& [index, metas] : by_diff(lang_diff, received.written)) record(diff_li[index], metas);
  forget_failed(diff_li, lang_diff, src, received.failed);
  for (const auto& diff : diff_li) save_logged(diff, log);
  try {
    // The directory is .yarran itself, which holds the settings and so exists.
    fsio::replace_file(src.path, src.dump(), false);
  } catch (const std::exception& e) {
    SPDLOG_LOGGER_ERROR(log, "{}", e.what());
  }
}

void Save::save_written(const Received& received) {
  auto log = loginit::get("yarra::save");
  for (auto& [index, metas] : by_diff(lang_diff, received.written)) {
    // What the cache held stays as it was: the unchanged entries carry the
    // cached records, and a changed file left out is found changed again.
    change::Diff diff{{}, diff_li[index].unchanged, diff_li[index].path};
    record(diff, metas);
    save_logged(diff, log);
  }
}

}  // namespace yarra
