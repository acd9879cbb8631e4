#include "save.h"

#include <exception>
#include <string_view>
#include <unordered_map>

#include "fsio/fsio.h"
#include "loginit/loginit.h"

namespace yarra {
namespace {

// Puts the translations the stream wrote into their language's Diff, so
// that the next run knows them as they are and does not report them as
// hand edits. One pass per list, since a run can write 100k files.
void record_written(std::vector<change::Diff>& diff_li, const std::map<std::uint32_t, std::size_t>& lang_diff,
                    const std::vector<Written>& written) {
  std::map<std::size_t, std::unordered_map<std::string_view, const change::Meta*>> by_diff;
  for (const auto& w : written) {
    auto it = lang_diff.find(w.lang);
    if (it == lang_diff.end()) continue;
    by_diff[it->second][w.rel] = &w.meta;
  }
  for (auto& [index, metas] : by_diff) {
    auto& diff = diff_li[index];
    auto drop_written = [&metas](auto& list) {
      std::erase_if(list, [&metas](const auto& entry) { return metas.contains(entry.first); });
    };
    drop_written(diff.changed);
    drop_written(diff.unchanged);
    for (const auto& [rel, meta] : metas) diff.unchanged.emplace_back(std::string(rel), *meta);
  }
}

}  // namespace

void Save::save(const std::vector<Written>& written) {
  auto log = loginit::get("yarra::save");
  record_written(diff_li, lang_diff, written);
  for (const auto& diff : diff_li) {
    try {
      diff.save();
    } catch (const std::exception& e) {
      SPDLOG_LOGGER_ERROR(log, "{}", e.what());
    }
  }
  try {
    // The directory is .yarran itself, which holds the settings and so exists.
    fsio::replace_file(src.path, src.dump(), false);
  } catch (const std::exception& e) {
    SPDLOG_LOGGER_ERROR(log, "{}", e.what());
  }
}

}  // namespace yarra
