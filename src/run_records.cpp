#include "run_records.h"

#include <exception>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "fsio/fsio.h"
#include "loginit/loginit.h"

namespace yarra {
namespace {

using Metas = std::unordered_map<std::string_view, const change::Meta*>;

// Puts what the stream wrote into the Diff as known content. One pass per
// list, since a run can write 100k files.
void record(change::Diff& diff, const Metas& metas) {
  auto is_written = [&metas](const auto& entry) { return metas.contains(entry.first); };
  std::erase_if(diff.changed, is_written);
  std::erase_if(diff.unchanged, is_written);
  for (const auto& [rel, meta] : metas) diff.unchanged.emplace_back(std::string(rel), *meta);
}

bool save_logged(const change::Diff& diff, const std::shared_ptr<spdlog::logger>& log) {
  try {
    diff.save();
    return true;
  } catch (const std::exception& e) {
    SPDLOG_LOGGER_ERROR(log, "{}", e.what());
    return false;
  }
}

bool save_src(const Src& src, const std::shared_ptr<spdlog::logger>& log) {
  try {
    // The directory is .yarran itself, which holds the settings and so exists.
    fsio::replace_file(src.path, src.dump(), false);
    return true;
  } catch (const std::exception& e) {
    SPDLOG_LOGGER_ERROR(log, "{}", e.what());
    return false;
  }
}

}  // namespace

const change::Diff* RunRecords::lang(std::uint32_t lang) const {
  auto it = lang_diff_.find(lang);
  return it == lang_diff_.end() ? nullptr : &diff_li_[it->second];
}

bool RunRecords::save(const Received& received) {
  auto log = loginit::get("yarra::save");
  std::map<std::size_t, Metas> written;
  for (const auto& w : received.written) {
    if (auto it = lang_diff_.find(w.lang); it != lang_diff_.end()) written[it->second][w.rel] = &w.meta;
  }
  for (auto& [index, metas] : written) record(diff_li_[index], metas);

  // Leaves the sources of what did not arrive out of their cache, so the
  // next run takes them for new and sends them again.
  std::map<std::size_t, std::unordered_set<std::string_view>> resend;
  for (const auto* list : {&received.failed, &received.unwritten}) {
    for (const auto& f : *list) {
      auto path = src_.map.find(f.rel);
      if (path == src_.map.end()) continue;
      auto source = path->second.find(f.lang);
      if (source == path->second.end()) continue;
      if (auto it = lang_diff_.find(source->second.from); it != lang_diff_.end()) resend[it->second].insert(f.rel);
    }
  }
  for (auto& [index, rels] : resend) {
    auto is_resent = [&rels](const auto& entry) { return rels.contains(entry.first); };
    std::erase_if(diff_li_[index].changed, is_resent);
    std::erase_if(diff_li_[index].unchanged, is_resent);
  }

  bool ok = true;
  for (const auto& diff : diff_li_) ok = save_logged(diff, log) && ok;
  return save_src(src_, log) && ok;
}

bool RunRecords::save_written(const Received& received) {
  auto log = loginit::get("yarra::save");
  std::map<std::size_t, Metas> written;
  for (const auto& w : received.written) {
    if (auto it = lang_diff_.find(w.lang); it != lang_diff_.end()) written[it->second][w.rel] = &w.meta;
  }
  if (written.empty()) return true;
  bool ok = true;
  for (auto& [index, metas] : written) {
    // What the cache held stays as it was: the unchanged and the gone
    // entries carry the cached records, and a changed file left out is
    // found changed again.
    const change::Diff& compared = diff_li_[index];
    change::Diff diff{{}, compared.unchanged, compared.path, {}};
    diff.unchanged.insert(diff.unchanged.end(), compared.gone.begin(), compared.gone.end());
    record(diff, metas);
    ok = save_logged(diff, log) && ok;
  }
  // The source map on disk is still the one this run started from: only
  // the records of the files written change in it.
  try {
    Src on_disk = Src::load(src_.path);
    for (const auto& w : received.written) {
      auto path = src_.map.find(w.rel);
      if (path == src_.map.end()) continue;
      auto source = path->second.find(w.lang);
      if (source != path->second.end()) on_disk.map[w.rel][w.lang] = source->second;
    }
    return save_src(on_disk, log) && ok;
  } catch (const std::exception& e) {
    SPDLOG_LOGGER_ERROR(log, "{}", e.what());
    return false;
  }
}

}  // namespace yarra
