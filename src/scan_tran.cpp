#include "scan_tran.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "codec/white_space.h"
#include "fsio/fsio.h"
#include "ft/lang.h"
#include "loginit/loginit.h"
#include "par/par.h"
#include "path_set.h"

namespace yarra {
namespace {

using proto_tran::Filetype;
using PathLi = std::vector<std::string_view>;
using UpdateTable = std::map<std::pair<Filetype, std::string>, std::vector<proto_tran::LangTxt>>;

Filetype filetype(std::string_view rel) { return rel.ends_with(".yml") ? Filetype::Yml : Filetype::Md; }

void remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) throw std::system_error(errno, std::generic_category(), "remove " + path);
}

// Takes every path the glob matches out of `li`, in list order, and hands
// it to `take`; the other paths keep their order. One pass, because a
// language can list 100k paths and every rule walks the lists again.
template <class Take>
void take_matched(PathLi& li, const glob::Glob& glob, Take take) {
  auto keep = li.begin();
  for (auto it = li.begin(); it != li.end(); ++it) {
    if (glob.matches(*it)) {
      take(*it);
    } else {
      *keep++ = *it;
    }
  }
  li.erase(keep, li.end());
}

class PairScan {
 public:
  PairScan(const TranRule& rule, const ft::FromTo& ft, const Src& src, Get& get)
      : rule_(rule), ft_(ft), src_(src), get_(get), log_(loginit::get("yarra::scan_tran")) {}

  // False when the source state cannot be established: then nothing is
  // claimed and the target side must not run, or it would delete every
  // translation the rule matches.
  bool source_side(Pending& pending, const std::set<std::uint32_t>& term_changed) {
    State* state = get_.get(ft_.from);
    if (state == nullptr) return false;
    std::vector<std::string_view> claims;
    std::vector<std::string_view> to_read;
    auto read = [&](std::string_view rel) {
      claims.push_back(rel);
      to_read.push_back(rel);
    };
    take_matched(state->changed, rule_.glob, read);
    if (term_changed.contains(ft_.from)) {
      take_matched(state->unchanged, rule_.glob, read);
    } else {
      take_matched(state->unchanged, rule_.glob, [&](std::string_view rel) { claims.push_back(rel); });
    }
    read_sources(to_read, pending.try_emplace(ft_).first->second);
    claimed_.insert_all(claims);
    return true;
  }

  // Reads the files on several threads; the texts are queued, and the
  // failures logged, in list order.
  void read_sources(const std::vector<std::string_view>& rel_li, std::vector<proto_tran::RelTxt>& queued) {
    std::string dir = lang_dir(ft_.from);
    std::vector<std::string> txt_li(rel_li.size());
    std::vector<std::optional<std::string>> error_li(rel_li.size());
    par::parallel_for(rel_li.size(), par::processors(), 16, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        try {
          txt_li[i] = fmt_read(fsio::join(dir, rel_li[i]));
        } catch (const std::exception& e) {
          error_li[i] = e.what();
        }
      }
    });
    queued.reserve(queued.size() + rel_li.size());
    for (std::size_t i = 0; i < rel_li.size(); ++i) {
      if (error_li[i]) {
        SPDLOG_LOGGER_ERROR(log_, "{}", *error_li[i]);
      } else {
        queued.push_back({std::string(rel_li[i]), std::move(txt_li[i])});
      }
    }
  }

  void target_side(std::uint32_t to) {
    State* state = get_.get(to);
    if (state == nullptr) return;
    std::string dir = lang_dir(to);
    std::vector<std::string_view> matched;
    take_matched(state->unchanged, rule_.glob, [&](std::string_view rel) { matched.push_back(rel); });
    auto claimed = claimed_.contains_all(matched);
    for (std::size_t i = 0; i < matched.size(); ++i) {
      if (claimed[i]) continue;
      try {
        remove_file(fsio::join(dir, matched[i]));
      } catch (const std::exception& e) {
        SPDLOG_LOGGER_ERROR(log_, "{}", e.what());
      }
    }
    take_matched(state->changed, rule_.glob, [&](std::string_view rel) {
      std::string path = fsio::join(dir, rel);
      collect_update(rel, to, path);
      if (claimed_.contains(rel)) return;
      try {
        remove_file(path);
      } catch (const std::exception& e) {
        SPDLOG_LOGGER_ERROR(log_, "{}", e.what());
      }
    });
  }

  void move_updates(std::vector<proto_tran::UpdateLi>& update_li) {
    for (auto& [key, lang_txt_li] : update_) {
      update_li.push_back({key.first, ft_.from, key.second, std::move(lang_txt_li)});
    }
    update_.clear();
  }

 private:
  std::string lang_dir(std::uint32_t lang) const { return fsio::join(get_.root, ft::LANG_LI[lang]); }

  // An edited translation counts only when the source map says it was made
  // from this pair's source language; it is then reported under that text.
  void collect_update(std::string_view rel, std::uint32_t to, const std::string& path) {
    auto by_rel = src_.map.find(rel);
    if (by_rel == src_.map.end()) return;
    auto record = by_rel->second.find(to);
    if (record == by_rel->second.end() || record->second.from != ft_.from) return;
    std::string txt;
    try {
      txt = fmt_read(path);
    } catch (const std::exception&) {
      return;
    }
    update_[{filetype(rel), record->second.txt_key}].push_back({to, std::move(txt)});
  }

  const TranRule& rule_;
  const ft::FromTo& ft_;
  const Src& src_;
  Get& get_;
  std::shared_ptr<spdlog::logger> log_;
  PathSet claimed_;
  UpdateTable update_;
};

}  // namespace

std::string fmt_read(const std::string& path) {
  // Normalised in place: the result is never longer than the file.
  std::string txt = fsio::read_utf8(path);
  std::string_view rest = codec::trim_end(txt);
  std::size_t out = 0;
  std::size_t begin = 0;
  const std::size_t end = rest.size();
  for (;;) {
    std::size_t lf = rest.find('\n', begin);
    std::size_t line_end = lf == std::string_view::npos ? end : lf;
    std::string_view line = codec::trim_end(rest.substr(begin, line_end - begin));
    if (out != begin) std::memmove(txt.data() + out, line.data(), line.size());
    out += line.size();
    if (lf == std::string_view::npos) break;
    txt[out++] = '\n';
    begin = lf + 1;
  }
  txt.resize(out);
  return txt;
}

void scan_tran(TranRule rule, const Src& src, Pending& pending, std::vector<proto_tran::UpdateLi>& update_li,
               const std::set<std::uint32_t>& term_changed, Get& get) {
  for (const auto& ft : rule.ft_li) {
    PairScan pair(rule, ft, src, get);
    if (!pair.source_side(pending, term_changed)) continue;
    for (std::uint32_t to : ft.to_lang_li()) pair.target_side(to);
    pair.move_updates(update_li);
  }
}

}  // namespace yarra
