#include "src/send_texts.h"

#include <exception>
#include <utility>

#include "lib/fsio/fsio.h"
#include "lib/langs/from_to.h"
#include "lib/loginit/loginit.h"
#include "lib/par/par.h"
#include "src/scan_tran.h"
#include "src/source_map.h"

namespace yarra {
namespace {

// Enough for every reading thread to have work, small next to the texts.
constexpr std::size_t k_batch_bytes = std::size_t{8} << 20;
constexpr std::size_t k_batch_files = 4096;

}  // namespace

SendTexts::SendTexts(std::vector<SendGroup> send_li, const LangDirs& dirs, const std::string& workdir)
    : send_li_(std::move(send_li)) {
  for (const auto& group : send_li_) dir_li_.push_back(fsio::join(workdir, std::string(dirs.folder(group.from))));
}

std::size_t SendTexts::about() const {
  std::size_t n = 0;
  for (const auto& group : send_li_) {
    n += 16 + group.to_li.size();
    for (const auto& file : group.files) n += file.rel.size() + file.size + 8;
  }
  return n;
}

std::optional<proto_tran::TranLi> SendTexts::next() {
  auto log = loginit::get("yarra::tran");
  while (group_ < send_li_.size()) {
    const SendGroup& group = send_li_[group_];
    const std::string& dir = dir_li_[group_];
    const std::size_t begin = file_;
    std::size_t bytes = 0;
    while (file_ < group.files.size() && file_ - begin < k_batch_files && bytes < k_batch_bytes)
      bytes += group.files[file_++].size;
    const std::size_t end = file_;
    if (file_ == group.files.size()) {
      ++group_;
      file_ = 0;
    }
    if (begin == end) continue;

    // A file is sent only with the text the scan saw: its key is the one
    // the records keep for it.
    std::vector<proto_tran::RelTxt> rel_txt_li(end - begin);
    std::vector<std::string> why_li(end - begin);
    par::parallel_for(end - begin, 0, 16, [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        const SourceText& seen = group.files[begin + i];
        try {
          std::string txt = read_normalised(fsio::join(dir, seen.rel));
          if (txt.size() == seen.size && txt_key(txt) == seen.key) {
            rel_txt_li[i] = {seen.rel, std::move(txt)};
          } else {
            why_li[i] = fsio::join(dir, seen.rel) + ": changed since the scan";
          }
        } catch (const std::exception& e) {
          why_li[i] = e.what();
        }
      }
    });
    proto_tran::TranLi li{group.from, group.to_li, {}};
    li.rel_txt_li.reserve(rel_txt_li.size());
    const auto to_lang_li = langs::FromTo{group.from, group.to_li}.to_lang_li();
    for (std::size_t i = 0; i < rel_txt_li.size(); ++i) {
      if (why_li[i].empty()) {
        li.rel_txt_li.push_back(std::move(rel_txt_li[i]));
        continue;
      }
      SPDLOG_LOGGER_WARN(log, "{}: left out of this run; the next run sends it", why_li[i]);
      left_out_.push_back({group.from, to_lang_li, group.files[begin + i].rel});
    }
    if (!li.rel_txt_li.empty()) return li;
  }
  return std::nullopt;
}

}  // namespace yarra
