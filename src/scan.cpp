#include "src/scan.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "lib/change/change.h"
#include "lib/fsio/fsio.h"
#include "lib/par/task.h"
#include "src/journal.h"
#include "src/scan_tran.h"
#include "src/state.h"
#include "src/term.h"
#include "src/tran_yml.h"

namespace yarra {
namespace {

namespace fs = std::filesystem;

// Records in the source map what each (file, target) is now made from, and
// moves the files into one group per language pairing; `total` counts the
// results to expect.
std::vector<SendGroup> send_li_of(Pending& pending, SourceMap& src, std::uint64_t& total) {
  std::vector<SendGroup> send_li;
  for (auto& [ft, files] : pending) {
    if (files.empty()) continue;
    auto to_lang_li = ft.to_lang_li();
    for (const auto& file : files) {
      SourceRecord record{ft.from, file.key};
      auto& by_lang = src.map()[file.rel];
      for (std::uint32_t to : to_lang_li) by_lang[to] = record;
    }
    total += files.size() * to_lang_li.size();
    send_li.push_back({ft.from, ft.to_li, std::move(files)});
  }
  return send_li;
}

// Every language a rule may ask the state store for.
std::vector<std::uint32_t> langs_of(const std::vector<TranRule>& rule_li) {
  std::set<std::uint32_t> langs;
  for (const auto& rule : rule_li) {
    for (const auto& ft : rule.ft_li) {
      langs.insert(ft.from);
      for (std::uint32_t to : ft.to_lang_li()) langs.insert(to);
    }
  }
  return {langs.begin(), langs.end()};
}

// A copy of the caches and the source map in a temporary directory, gone
// with this value: a dry run folds a journal left by a killed run into it,
// so that it shows what the next run will do without changing the records.
class ScratchRecords {
 public:
  explicit ScratchRecords(const std::string& yarran) {
    std::string pattern = (fs::temp_directory_path() / "yarra-dry-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "create a temporary directory in " + pattern);
    dir_ = pattern;
    const fs::path from(yarran);
    fs::create_directories(fs::path(dir_) / "hash/lang");
    constexpr auto tree = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    if (fs::exists(from / "hash")) fs::copy(from / "hash", fs::path(dir_) / "hash", tree);
    if (fs::exists(from / "src.yml")) fs::copy_file(from / "src.yml", fs::path(dir_) / "src.yml");
  }
  ~ScratchRecords() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  ScratchRecords(const ScratchRecords&) = delete;
  ScratchRecords& operator=(const ScratchRecords&) = delete;

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

}  // namespace

Plan scan(const std::string& workdir, bool look_only) {
  auto rule_li = tran_yml::load(workdir);
  const std::string yarran = fsio::join(workdir, ".yarran");
  // Where the caches and the source map are read from.
  std::string records = yarran;
  std::optional<ScratchRecords> scratch;
  if (!look_only) {
    remove_stale_temporaries(workdir);
    fold_journal(workdir);
  } else if (fs::exists(fsio::join(yarran, "journal"))) {
    scratch.emplace(yarran);
    fold_journal_into(workdir, scratch->dir());
    records = scratch->dir();
  }

  // The language scans and the source map are the long part of a run:
  // they all run at once, while the glossaries are compared here. Errors
  // still surface in the order of the steps.
  LangStates get(workdir, LangDirs::load(workdir), fsio::join(records, "hash/lang"), look_only);
  get.prefetch(langs_of(rule_li));
  auto src_loading = par::spawn([path = fsio::join(records, "src.yml")] { return SourceMap::load(path); });

  auto term_diff = change::compare(fsio::join(yarran, "term"), fsio::join(records, "hash/term.yml"), {}, 0, look_only);
  auto term_changed = term::changed(term_diff);

  SourceMap src = src_loading.get();
  // Read before any rule runs: a glossary that fails the scan must fail it
  // before orphaned translations are deleted, so the failed run changes
  // nothing.
  auto term_li = term::load(workdir);

  Plan plan;
  Pending pending;
  for (const auto& rule : rule_li) {
    RuleScan found = scan_tran(rule, src, term_changed, get);
    for (auto& [ft, files] : found.pending) {
      auto& queued = pending[ft];
      if (queued.empty()) {
        queued = std::move(files);
      } else {
        std::move(files.begin(), files.end(), std::back_inserter(queued));
      }
    }
    std::move(found.update_li.begin(), found.update_li.end(), std::back_inserter(plan.request.update_li));
    for (auto& [lang, rels] : found.claimed) {
      auto& sources = plan.sources[lang];
      sources.insert(sources.end(), rels.begin(), rels.end());
    }
    for (auto& pair : found.pairs) {
      for (const auto& adopted : pair.adoptions)
        src.map()[adopted.rel][adopted.lang] = {pair.pair.from, adopted.txt_key};
      plan.pairs.push_back(std::move(pair));
    }
  }
  rule_li.clear();

  plan.send_li = send_li_of(pending, src, plan.total);
  // A run that sends looks records up while it streams: they are read now,
  // on this thread, if nothing has asked for them yet.
  if (!plan.request.update_li.empty()) src.map();
  plan.request.term_li = std::move(term_li);
  plan.dirs = get.dirs();
  plan.records = get.take_records(std::move(term_diff), std::move(src));
  return plan;
}

}  // namespace yarra
