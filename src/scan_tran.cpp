#include "src/scan_tran.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "lib/codec/white_space.h"
#include "lib/fsio/fsio.h"
#include "lib/langs/lang.h"
#include "lib/loginit/loginit.h"
#include "lib/par/par.h"
#include "src/path_set.h"

namespace yarra {
namespace {

using proto_tran::Filetype;
using PathLi = std::vector<std::string_view>;
using UpdateTable = std::map<std::pair<Filetype, std::string>, std::vector<proto_tran::LangTxt>>;

Filetype filetype(std::string_view rel) { return rel.ends_with(".yml") ? Filetype::Yml : Filetype::Md; }

// Takes every path the glob matches out of `li`, in list order, and hands
// it to `take`; the other paths keep their order. One pass, because a
// language can list 100k paths and every rule walks the lists again.
template <class Take>
void take_matched(PathLi& li, const glob::Glob& glob, Take take) {
  if (glob.matches_everything()) {
    for (std::string_view rel : li) take(rel);
    li.clear();
    return;
  }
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

// Languages as bits: the table has fewer than 64 of them.
using LangSet = std::uint64_t;
constexpr LangSet bit(std::uint32_t lang) { return LangSet{1} << lang; }

std::vector<std::uint32_t> langs_of(LangSet set) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t lang = 0; set != 0; ++lang, set >>= 1) {
    if (set & 1) out.push_back(lang);
  }
  return out;
}

class PairScan {
 public:
  PairScan(const TranRule& rule, const langs::FromTo& ft, const SourceMap& src, LangStates& get, RuleScan& out)
      : rule_(rule), ft_(ft), src_(src), get_(get), out_(out), log_(loginit::get("yarra::scan_tran")) {
    plan_.pattern = rule.pattern;
    plan_.pair = ft;
    for (std::uint32_t to : ft.to_lang_li()) {
      if (to != ft.from) targets_ |= bit(to);
    }
  }

  // False when the source state cannot be established: then nothing is
  // claimed and the target side must not run, or it would delete every
  // translation the rule matches.
  bool source_side(const std::set<std::uint32_t>& term_changed) {
    State* state = get_.get(ft_.from);
    if (state == nullptr) return false;
    claims_.reserve(state->changed.size() + state->unchanged.size());
    take_matched(state->changed, rule_.glob, [&](std::string_view rel) {
      claims_.push_back(rel);
      resend_.push_back(rel);
      reasons_.push_back(known_source(rel) ? SendReason::Changed : SendReason::New);
    });
    const std::size_t changed = claims_.size();
    const bool glossary_changed = term_changed.contains(ft_.from);
    take_matched(state->unchanged, rule_.glob, [&](std::string_view rel) {
      claims_.push_back(rel);
      if (glossary_changed) {
        resend_.push_back(rel);
        reasons_.push_back(SendReason::GlossaryChanged);
      } else {
        kept_sources_.push_back(rel);
      }
    });
    // The unchanged first: in that order, the target languages' unchanged
    // files, listed in the same order by their caches, are found without
    // hashing.
    const std::span<const std::string_view> claims(claims_);
    claimed_.insert_all(claims.subspan(changed));
    claimed_.insert_all(claims.first(changed));
    resent_.insert_all(resend_);
    return true;
  }

  void target_side(std::uint32_t to) {
    if ((targets_ & bit(to)) == 0) return;  // a pair that lists its own language
    State* state = get_.get(to);
    if (state == nullptr) return;
    std::vector<std::string_view> matched;
    matched.reserve(state->unchanged.size());
    take_matched(state->unchanged, rule_.glob, [&](std::string_view rel) { matched.push_back(rel); });
    const auto claimed = claimed_.contains_all(matched);
    // Only the translations of sources sent now can be overwritten, so only
    // theirs are checked for one that yarra did not make.
    const auto sent = resend_.empty() ? std::vector<char>() : resent_.contains_all(matched);
    std::size_t present = 0;
    for (std::size_t i = 0; i < matched.size(); ++i) {
      if (!claimed[i]) {
        delete_later(to, matched[i]);
        continue;
      }
      ++present;
      if (!sent.empty() && sent[i] && record_of(matched[i], to) == nullptr) {
        adopt(to, matched[i]);
      } else {
        ++plan_.kept;
      }
    }
    std::vector<std::string_view> present_changed;
    take_matched(state->changed, rule_.glob, [&](std::string_view rel) {
      const SourceRecord* record = record_of(rel, to);
      if (!claimed_.contains(rel)) {
        if (record != nullptr && record->from == ft_.from) collect_update(rel, to, *record);
        delete_later(to, rel);
        return;
      }
      ++present;
      present_changed.push_back(rel);
      if (record == nullptr) {
        adopt(to, rel);
      } else if (record->from == ft_.from) {
        collect_update(rel, to, *record);
      } else {
        ++plan_.kept;
      }
    });
    if (present < claims_.size()) find_missing(to, matched, claimed, present_changed);
  }

  // Reads what must be sent or adopted, then hands the pair's work to the
  // rule's result.
  void finish() {
    // The sources of kept files that need their text: adopted or missing.
    std::vector<std::string_view> extra;
    if (!missing_.empty() || !adopt_key_.empty()) {
      for (std::string_view rel : kept_sources_) {
        if (missing_.contains(rel) || adopt_key_.contains(rel)) extra.push_back(rel);
      }
    }
    std::vector<std::string_view> to_read = resend_;
    to_read.insert(to_read.end(), extra.begin(), extra.end());
    auto seen_li = read_sources(to_read);

    auto& full = out_.pending.try_emplace(ft_).first->second;
    for (std::size_t i = 0; i < to_read.size(); ++i) {
      if (!seen_li[i]) continue;
      std::string_view rel = to_read[i];
      const bool resent = i < resend_.size();
      if (auto it = adopt_key_.find(rel); it != adopt_key_.end()) take_over(rel, it->second, seen_li[i]->key);
      // Looked up, not inserted: a first run sends every file of the tree.
      const LangSet wanted = (resent ? targets_ : langs_in(missing_, rel)) & ~langs_in(adopted_, rel);
      if (wanted == 0) continue;
      const SendReason reason = resent ? reasons_[i] : SendReason::Missing;
      if (resent && wanted == targets_) {
        plan_.send.push_back({std::string(rel), reason, ft_.to_lang_li()});
        full.push_back(std::move(*seen_li[i]));
      } else {
        langs::FromTo some{ft_.from, langs_of(wanted)};
        plan_.send.push_back({std::string(rel), reason, some.to_li});
        out_.pending[some].push_back(std::move(*seen_li[i]));
      }
    }
    for (auto& [key, lang_txt_li] : update_) {
      out_.update_li.push_back({key.first, ft_.from, key.second, std::move(lang_txt_li)});
    }
    out_.claimed.emplace_back(ft_.from, std::move(claims_));
    out_.pairs.push_back(std::move(plan_));
  }

 private:
  std::string lang_dir(std::uint32_t lang) const { return get_.lang_dir(lang); }

  const SourceRecord* record_of(std::string_view rel, std::uint32_t lang) const { return src_.find(rel, lang); }

  static LangSet langs_in(const std::unordered_map<std::string_view, LangSet>& sets, std::string_view rel) {
    auto it = sets.find(rel);
    return it == sets.end() ? 0 : it->second;
  }

  bool known_source(std::string_view rel) const {
    auto by_rel = src_.map().find(rel);
    if (by_rel == src_.map().end()) return false;
    for (const auto& [lang, record] : by_rel->second) {
      if (record.from == ft_.from) return true;
    }
    return false;
  }

  void delete_later(std::uint32_t to, std::string_view rel) {
    struct stat st {};
    const bool source_exists = ::stat(fsio::join(lang_dir(ft_.from), rel).c_str(), &st) == 0;
    plan_.deletions.push_back(
        {to, std::string(rel), source_exists ? DeleteReason::ClaimedElsewhere : DeleteReason::SourceGone});
  }

  void adopt(std::uint32_t to, std::string_view rel) {
    adopt_key_.try_emplace(rel);
    adopted_[rel] |= bit(to);
  }

  // A claimed source whose translation into `to` is not there although it
  // should be: the language is new to the source map, or the file was
  // deleted since the last run saw it.
  void find_missing(std::uint32_t to, const std::vector<std::string_view>& matched, const std::vector<char>& claimed,
                    const std::vector<std::string_view>& present_changed) {
    PathSet present;
    std::vector<std::string_view> kept;
    for (std::size_t i = 0; i < matched.size(); ++i) {
      if (claimed[i]) kept.push_back(matched[i]);
    }
    present.insert_all(kept);
    present.insert_all(present_changed);
    PathSet gone;
    if (const change::Diff* diff = get_.diff_of(to)) {
      for (const auto& [rel, meta] : diff->gone) gone.insert(rel);
    }
    for (std::string_view rel : kept_sources_) {
      if (present.contains(rel)) continue;
      if (record_of(rel, to) == nullptr || gone.contains(rel)) missing_[rel] |= bit(to);
    }
  }

  // Reads the files on several threads and keeps only what tells their
  // texts apart; failures are logged in list order.
  std::vector<std::optional<SourceText>> read_sources(const std::vector<std::string_view>& rel_li) {
    std::string dir = lang_dir(ft_.from);
    std::vector<std::optional<SourceText>> seen_li(rel_li.size());
    std::vector<std::optional<std::string>> error_li(rel_li.size());
    par::parallel_for(rel_li.size(), 0, 16, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        try {
          const std::string txt = read_normalised(fsio::join(dir, rel_li[i]));
          seen_li[i] = SourceText{std::string(rel_li[i]), txt.size(), txt_key(txt)};
        } catch (const std::exception& e) {
          error_li[i] = e.what();
        }
      }
    });
    for (const auto& error : error_li) {
      if (error) SPDLOG_LOGGER_ERROR(log_, "{}", *error);
    }
    return seen_li;
  }

  // The adopted translations of `rel` become the translations of its
  // current text, and go to the service as hand edits of that text.
  void take_over(std::string_view rel, std::string& key, const std::string& source_key) {
    key = source_key;
    for (std::uint32_t to : langs_of(langs_in(adopted_, rel))) {
      try {
        std::string txt = read_normalised(fsio::join(lang_dir(to), rel));
        update_[{filetype(rel), key}].push_back({to, std::move(txt)});
        plan_.adoptions.push_back({to, std::string(rel), key});
      } catch (const std::exception& e) {
        // Not readable as text: left alone, and not asked for either.
        SPDLOG_LOGGER_WARN(log_, "{}", e.what());
      }
    }
  }

  // An edited translation counts only when the source map says it was made
  // from this pair's source language; it is then reported under that text.
  void collect_update(std::string_view rel, std::uint32_t to, const SourceRecord& record) {
    std::string txt;
    try {
      txt = read_normalised(fsio::join(lang_dir(to), rel));
    } catch (const std::exception&) {
      return;
    }
    update_[{filetype(rel), record.txt_key}].push_back({to, std::move(txt)});
    plan_.hand_edits.push_back({to, std::string(rel)});
  }

  const TranRule& rule_;
  const langs::FromTo& ft_;
  const SourceMap& src_;
  LangStates& get_;
  RuleScan& out_;
  std::shared_ptr<spdlog::logger> log_;
  PairPlan plan_;
  LangSet targets_ = 0;
  std::vector<std::string_view> claims_;
  std::vector<std::string_view> resend_;  // claimed and sent to every target
  std::vector<SendReason> reasons_;       // of each of resend_
  std::vector<std::string_view> kept_sources_;
  PathSet claimed_;
  PathSet resent_;
  std::unordered_map<std::string_view, LangSet> missing_;
  std::unordered_map<std::string_view, LangSet> adopted_;
  std::unordered_map<std::string_view, std::string> adopt_key_;
  UpdateTable update_;
};

}  // namespace

std::string read_normalised(const std::string& path) {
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

RuleScan scan_tran(const TranRule& rule, const SourceMap& src, const std::set<std::uint32_t>& term_changed,
                   LangStates& get) {
  RuleScan out;
  for (const auto& ft : rule.ft_li) {
    PairScan pair(rule, ft, src, get, out);
    if (!pair.source_side(term_changed)) continue;
    for (std::uint32_t to : ft.to_lang_li()) pair.target_side(to);
    pair.finish();
  }
  return out;
}

}  // namespace yarra
