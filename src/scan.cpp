#include "scan.h"

#include <utility>

#include "change/change.h"
#include "fsio/fsio.h"
#include "scan_tran.h"
#include "state.h"
#include "term.h"
#include "tran_yml.h"

namespace yarra {
namespace {

// Records in the source map what each (file, target) is now made from, and
// moves the texts into one request per language pairing.
std::vector<proto_tran::TranLi> tran_li_of(Pending& pending, Src& src, std::uint64_t& total) {
  std::vector<proto_tran::TranLi> tran_li;
  for (auto& [ft, texts] : pending) {
    if (texts.empty()) continue;
    auto to_lang_li = ft.to_lang_li();
    for (const auto& rel_txt : texts) {
      SrcRecord record{ft.from, txt_key(rel_txt.txt)};
      auto& by_lang = src.map[rel_txt.rel];
      for (std::uint32_t to : to_lang_li) by_lang[to] = record;
    }
    total += texts.size() * to_lang_li.size();
    tran_li.push_back({ft.from, ft.to_li, std::move(texts)});
  }
  return tran_li;
}

}  // namespace

ScanOut scan(const std::string& workdir) {
  auto rule_li = tran_yml::load(workdir);
  std::string yarran = fsio::join(workdir, ".yarran");

  auto term_diff = change::Scan::create(fsio::join(yarran, "term")).diff(fsio::join(yarran, "hash/term.yml"));
  auto term_changed = term::changed(term_diff);
  std::vector<change::Diff> diff_li;
  diff_li.push_back(std::move(term_diff));
  Get get(fsio::join(yarran, "hash/lang"), std::move(diff_li), workdir);

  Src src = Src::load(fsio::join(yarran, "src.yml"));
  // Read before any rule runs: a glossary that fails the scan must fail it
  // before orphaned translations are deleted, so the failed run changes
  // nothing.
  auto term_li = term::load(workdir);

  Pending pending;
  std::vector<proto_tran::UpdateLi> update_li;
  for (auto& rule : rule_li) scan_tran(std::move(rule), src, pending, update_li, term_changed, get);
  rule_li.clear();

  ScanOut out;
  out.tran.tran_li = tran_li_of(pending, src, out.total);
  out.tran.update_li = std::move(update_li);
  out.tran.term_li = std::move(term_li);
  out.save = Save{std::move(get.diff_li), std::move(get.lang_diff), std::move(src)};
  return out;
}

}  // namespace yarra
