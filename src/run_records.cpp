#include "src/run_records.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "lib/fsio/fsio.h"
#include "lib/loginit/loginit.h"
#include "lib/par/par.h"
#include "lib/par/task.h"
#include "lib/walk/snapshot.h"
#include "src/state.h"

namespace yarra {
namespace {

// Puts what the stream wrote into the Diff as known content. One pass per
// list, since a run can write 100k files.
void record(change::Diff& diff, const RunRecords::Metas& metas) {
  auto is_written = [&metas](const auto& entry) { return metas.contains(entry.first); };
  std::erase_if(diff.changed, is_written);
  std::erase_if(diff.unchanged, is_written);
  for (const auto& [rel, meta] : metas) diff.unchanged.emplace_back(diff.own(rel), *meta);
}

// Takes files out of their caches (by the index of the cache), so that the
// next run takes them for new and sends them again.
void uncache(std::vector<change::Diff>& diff_li,
             const std::map<std::size_t, std::unordered_set<std::string_view>>& rels) {
  for (const auto& [index, in_index] : rels) {
    auto listed = [&in_index](const auto& entry) { return in_index.contains(entry.first); };
    std::erase_if(diff_li[index].changed, listed);
    std::erase_if(diff_li[index].unchanged, listed);
  }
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

bool save_src(const SourceMap& src, const std::shared_ptr<spdlog::logger>& log) {
  try {
    // The directory is .yarran itself, which holds the settings and so exists.
    fsio::replace_file(src.path, src.dump(), false);
    return true;
  } catch (const std::exception& e) {
    SPDLOG_LOGGER_ERROR(log, "{}", e.what());
    return false;
  }
}

// The folder snapshot of a tree as it is now, reading only the folders
// changed since the last one. A snapshot that cannot be taken leaves the
// last one, which still holds for the folders it recorded.
void take_snapshot(const RunRecords::Tree& tree, unsigned threads, const std::shared_ptr<spdlog::logger>& log) {
  try {
    const auto start = std::chrono::steady_clock::now();
    const auto since = walk::Snapshot::load(tree.snapshot, k_lang_entries);
    walk::Options opt;
    opt.filter = is_lang_entry;
    opt.threads = threads;
    opt.since = since ? &*since : nullptr;
    const auto taken = walk::Snapshot::take(tree.dir, opt, k_lang_entries);
    taken.save(tree.snapshot);
    SPDLOG_LOGGER_DEBUG(
        log, "folder snapshot of {}: {} folders in {} ms", tree.dir, taken.size(),
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  } catch (const std::exception& e) {
    SPDLOG_LOGGER_DEBUG(log, "no new folder snapshot of {}: {}", tree.dir, e.what());
  }
}

// The trees' snapshots all at once, the processors shared among them.
void take_snapshots(const std::vector<RunRecords::Tree>& trees, const std::shared_ptr<spdlog::logger>& log) {
  if (trees.empty()) return;
  const unsigned share = std::max(1u, par::worker_count() / static_cast<unsigned>(trees.size()));
  std::vector<par::Task<void>> tasks;
  for (std::size_t i = 1; i < trees.size(); ++i) {
    tasks.push_back(par::spawn([&tree = trees[i], share, &log] { take_snapshot(tree, share, log); }));
  }
  take_snapshot(trees[0], share, log);
  for (auto& task : tasks) task.get();
}

}  // namespace

std::map<std::size_t, RunRecords::Metas> RunRecords::by_diff(const std::vector<Written>& written) const {
  std::map<std::size_t, Metas> out;
  for (const auto& w : written) {
    if (auto it = lang_diff_.find(w.lang); it != lang_diff_.end()) out[it->second][w.rel] = &w.meta;
  }
  return out;
}

bool RunRecords::save(const Received& received) {
  auto log = loginit::get("yarra::save");
  for (auto& [index, metas] : by_diff(received.written)) record(diff_li_[index], metas);

  // The sources of what did not arrive leave their cache.
  std::map<std::size_t, std::unordered_set<std::string_view>> resend;
  for (const auto* list : {&received.failed, &received.unwritten}) {
    for (const auto& f : *list) {
      const SourceRecord* source = src_.find(f.rel, f.lang);
      if (source == nullptr) continue;
      if (auto it = lang_diff_.find(source->from); it != lang_diff_.end()) resend[it->second].insert(f.rel);
    }
  }
  uncache(diff_li_, resend);

  bool ok = true;
  for (const auto& diff : diff_li_) ok = save_logged(diff, log) && ok;
  ok = save_src(src_, log) && ok;
  // Unwritten results fail the run, which leaves the snapshots as they were.
  if (ok && received.unwritten.empty()) take_snapshots(trees_, log);
  return ok;
}

void RunRecords::unsend(const std::vector<LeftOut>& left_out) {
  SourceMap saved;
  try {
    saved = SourceMap::load(src_.path);
  } catch (const std::exception& e) {
    // Then they have no record, as if never translated: still sent again.
    SPDLOG_LOGGER_ERROR(loginit::get("yarra::save"), "{}", e.what());
  }
  std::map<std::size_t, std::unordered_set<std::string_view>> uncached;
  SourceMap::Map& map = src_.map();
  for (const LeftOut& file : left_out) {
    auto records = map.find(file.rel);
    if (records != map.end()) {
      for (std::uint32_t to : file.to_lang_li) {
        if (const SourceRecord* before = saved.find(file.rel, to)) {
          records->second[to] = *before;
        } else {
          records->second.erase(to);
        }
      }
      if (records->second.empty()) map.erase(records);
    }
    if (auto it = lang_diff_.find(file.from); it != lang_diff_.end()) uncached[it->second].insert(file.rel);
  }
  uncache(diff_li_, uncached);
}

bool RunRecords::save_written(const Received& received) {
  auto log = loginit::get("yarra::save");
  const auto written = by_diff(received.written);
  if (written.empty()) return true;
  bool ok = true;
  for (auto& [index, metas] : written) {
    // What the cache held stays as it was: the unchanged and the gone
    // entries carry the cached records, and a changed file left out is
    // found changed again.
    const change::Diff& compared = diff_li_[index];
    change::Diff diff{{}, compared.unchanged, compared.path, {}, compared.storage};
    diff.unchanged.insert(diff.unchanged.end(), compared.gone.begin(), compared.gone.end());
    record(diff, metas);
    ok = save_logged(diff, log) && ok;
  }
  // The source map on disk is still the one this run started from: only
  // the records of the files written change in it.
  try {
    SourceMap on_disk = SourceMap::load(src_.path);
    for (const auto& w : received.written) {
      if (const SourceRecord* source = src_.find(w.rel, w.lang)) on_disk.map()[w.rel][w.lang] = *source;
    }
    return save_src(on_disk, log) && ok;
  } catch (const std::exception& e) {
    SPDLOG_LOGGER_ERROR(log, "{}", e.what());
    return false;
  }
}

}  // namespace yarra
