#include "src/send_texts.h"

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "lib/fsio/fsio.h"
#include "lib/langs/from_to.h"
#include "lib/loginit/loginit.h"
#include "lib/par/par.h"
#include "lib/proto_tran/encode.h"
#include "src/scan_tran.h"
#include "src/source_map.h"

namespace yarra {
namespace {

// Enough for every reading thread to have work, small next to the texts.
constexpr std::size_t k_batch_bytes = std::size_t{8} << 20;
constexpr std::size_t k_batch_files = 4096;

// Each encoding that finds a file changed leaves out at least that file,
// but a tree that is being rewritten would have its texts read again and
// again.
constexpr int k_restarts = 3;

// Thrown through the encoder: the sizes it was given no longer hold.
struct Changed {
  std::string path;
};

// The files to send, read in batches as the encoder asks for them.
class SendTexts {
 public:
  SendTexts(std::vector<SendGroup> send_li, const LangDirs& dirs, const std::string& workdir)
      : send_li_(std::move(send_li)) {
    for (const auto& group : send_li_) dir_li_.push_back(fsio::join(workdir, std::string(dirs.folder(group.from))));
  }

  // The groups that still have files, sized by what the scan saw, to be
  // read from their first file.
  std::vector<proto_tran::TranLiHead> heads() {
    live_.clear();
    std::vector<proto_tran::TranLiHead> out;
    for (std::size_t g = 0; g < send_li_.size(); ++g) {
      const SendGroup& group = send_li_[g];
      if (group.files.empty()) continue;
      proto_tran::TranLiHead head{group.from, group.to_li, 0};
      for (const auto& file : group.files) head.files_size += proto_tran::rel_txt_size(file.rel, file.size);
      out.push_back(std::move(head));
      live_.push_back(g);
    }
    group_ = send_li_.size();
    return out;
  }

  // The next batch of the group at index `head` of the heads, read on
  // several threads; none once the group is given whole. A file that no
  // longer has the text the scan saw (its key is the one the records keep
  // for it) is logged, leaves its group, and throws Changed.
  std::vector<proto_tran::RelTxt> next(std::size_t head) {
    if (live_[head] != group_) {
      group_ = live_[head];
      file_ = 0;
    }
    SendGroup& group = send_li_[group_];
    const std::string& dir = dir_li_[group_];
    const std::size_t begin = file_;
    std::size_t bytes = 0;
    while (file_ < group.files.size() && file_ - begin < k_batch_files && bytes < k_batch_bytes)
      bytes += group.files[file_++].size;
    const std::size_t end = file_;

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
    leave_out(group, begin, why_li, dir);
    return rel_txt_li;
  }

  std::vector<LeftOut> take_left_out() { return std::move(left_out_); }

 private:
  // Takes the files of the batch from `begin` that have a reason in
  // `why_li` out of `group`, and throws Changed when there are any.
  void leave_out(SendGroup& group, std::size_t begin, const std::vector<std::string>& why_li, const std::string& dir) {
    auto log = loginit::get("yarra::tran");
    std::string first;
    const auto to_lang_li = langs::FromTo{group.from, group.to_li}.to_lang_li();
    for (std::size_t i = 0; i < why_li.size(); ++i) {
      if (why_li[i].empty()) continue;
      SPDLOG_LOGGER_WARN(log, "{}: left out of this run; the next run sends it", why_li[i]);
      SourceText& file = group.files[begin + i];
      if (first.empty()) first = fsio::join(dir, file.rel);
      left_out_.push_back({group.from, to_lang_li, std::exchange(file.rel, {})});
    }
    if (first.empty()) return;
    // No file has an empty path: those are the ones just left out.
    std::erase_if(group.files, [](const SourceText& file) { return file.rel.empty(); });
    throw Changed{std::move(first)};
  }

  std::vector<SendGroup> send_li_;
  std::vector<std::string> dir_li_;  // of each group's source language
  std::vector<std::size_t> live_;    // the group of each head
  std::size_t group_ = 0;            // the group being read
  std::size_t file_ = 0;             // its next file
  std::vector<LeftOut> left_out_;
};

}  // namespace

EncodedRequest encode_request(const proto_tran::Tran& request, std::vector<SendGroup> send_li, const LangDirs& dirs,
                              const std::string& workdir) {
  SendTexts texts(std::move(send_li), dirs, workdir);
  for (int restarts = 0;; ++restarts) {
    try {
      std::string body = proto_tran::encode_compressed(request, texts.heads(),
                                                       [&texts](std::size_t head) { return texts.next(head); });
      return {std::move(body), texts.take_left_out()};
    } catch (const Changed& changed) {
      if (restarts == k_restarts)
        throw std::runtime_error(
            fmt::format("{}: changed while the request was encoded, after {} encodings "
                        "started over for sources that changed; run yarra again once the "
                        "sources stop changing",
                        changed.path, restarts));
    }
  }
}

}  // namespace yarra
