/*
 * Writes a whole synthetic project to disk: the same tree of pages and skipped files for each
 * language, then the settings and, unless only sources are wanted, the records of a finished run.
 * The tree, word lists, links and folders are prepared first and then only read, so threads can
 * write the files in any order with the same result. Each file seeds its own random streams from
 * the seed, its number and, for words, its language. The records come after the pages because they
 * hold the pages' hashes and sizes, and the snapshots come last, once the folders have settled.
 */
#include "bench/gen/project.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "bench/gen/page.h"
#include "bench/gen/tree.h"
#include "bench/workers.h"
#include "lib/change/change.h"
#include "lib/fsio/fsio.h"
#include "lib/langs/lang.h"
#include "lib/walk/snapshot.h"
#include "src/scan_tran.h"
#include "src/source_map.h"
#include "src/state.h"

namespace gen {
namespace {

namespace fs = std::filesystem;
using yarra::change::Meta;

// 2026-01-01 00:00:00 UTC: long past when a benchmark runs, so that neither
// git nor yarra sees a file changed in the second its index was written.
constexpr std::time_t k_file_time = 1767225600;

// Reads errno, so it must be called straight after the failing call, before anything else can
// change it.
[[noreturn]] void fail(const std::string& path, const char* what) {
  throw std::system_error(errno, std::generic_category(), std::string("cannot ") + what + " " + path);
}

void write_dated(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail(path, "create");
  yarra::fsio::Fd file(fd);
  yarra::fsio::write_all(fd, data, path);
  // Set after the write, which would otherwise move the modification time to now. Both the access
  // and the modification time get the fixed value.
  const timespec times[2] = {{k_file_time, 0}, {k_file_time, 0}};
  if (::futimens(fd, times) != 0) fail(path, "set the time of");
}

std::uint32_t lang_of(const std::string& code) {
  auto index = yarra::langs::lang_index(code);
  if (!index) throw std::invalid_argument("\"" + code + "\" is not a language code yarra knows");
  return *index;
}

// The stream is seeded without the language, so the PNG, .DS_Store and JSON files are the same in
// every language, while the text and Markdown ones follow its words.
std::string skipped_text(const Entry& e, const PageId& id, const Words& words) {
  Rng rng(id.seed, id.index, 0x736b6970ULL);
  switch (e.kind) {
    case Kind::Png: {
      std::string data = "\x89PNG\r\n\x1a\n";
      for (int i = rng.between(512, 4096); i > 0; --i) data += static_cast<char>(rng.below(256));
      return data;
    }
    // The length is given because the literal starts with zero bytes; read as a C string it would
    // be empty.
    case Kind::DsStore: return std::string("\0\0\0\1Bud1", 8) + std::string(rng.below(448) + 64, '\0');
    case Kind::Json: return "{\"" + rng.pick(identifiers()) + "\": " + std::to_string(rng.below(1000)) + "}\n";
    case Kind::Txt: return words.paragraph(rng, 3) + "\n";
    default: return markdown(id, words, 1500, {});
  }
}

// Runs before the writing threads start, as write_dated opens files but makes no folders. A folder
// that is already there is no error.
void make_folders(const std::string& root, const Tree& tree) {
  std::error_code ec;
  fs::create_directories(root, ec);
  for (const auto& folder : tree.folders) fs::create_directories(root + "/" + folder, ec);
  for (const auto& e : tree.skipped) fs::create_directories(fs::path(root + "/" + e.rel).parent_path(), ec);
  if (ec) throw std::system_error(ec, "cannot create the folders of " + root);
}

// A folder that does not exist yet sets ec and yields no entries, so it passes and is made later.
// A .git entry is allowed, so the project can go into a fresh repository.
void check_empty(const std::string& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename() != ".git") throw std::invalid_argument(dir + " is not empty: give a new or empty folder");
  }
}

// The caches and the source map as a run leaves them after it translated
// every page of the first language into the others.
void write_records(const std::string& dir, const ProjectOptions& opt, const Tree& tree,
                   const std::vector<std::vector<Meta>>& metas, unsigned threads) {
  // Every page is entered as unchanged with the metadata of the file just written. Needs a row of
  // metas for each language, so it is not called when only sources are written.
  for (std::size_t l = 0; l < opt.langs.size(); ++l) {
    yarra::change::Diff diff;
    diff.path = dir + "/.yarran/hash/lang/" + opt.langs[l] + ".yml";
    for (std::size_t i = 0; i < tree.pages.size(); ++i) diff.unchanged.emplace_back(tree.pages[i].rel, metas[l][i]);
    diff.save();
  }
  yarra::change::Diff term;
  term.path = dir + "/.yarran/hash/term.yml";
  term.save();

  // The keys come from the normalised text read back from the first language's files, so those
  // must be on disk by now. Each thread fills its own slot, which needs no lock.
  std::vector<std::string> keys(tree.pages.size());
  bench::for_each_index(keys.size(), threads, [&](std::size_t i, unsigned) {
    keys[i] = yarra::txt_key(yarra::read_normalised(dir + "/" + opt.langs[0] + "/" + tree.pages[i].rel));
  });
  yarra::SourceMap src;
  src.path = dir + "/.yarran/src.yml";
  const std::uint32_t from = lang_of(opt.langs[0]);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto& records = src.map()[tree.pages[i].rel];
    // Starts at 1 because the source has no record of its own. With en, zh and fr, each page gets
    // a record for zh and one for fr, both naming en and the same key.
    for (std::size_t l = 1; l < opt.langs.size(); ++l) records[lang_of(opt.langs[l])] = {from, keys[i]};
  }
  yarra::fsio::write_file(src.path, src.dump());
}

// The folder snapshots a run that saved leaves, once the folders are older
// than the second within which a snapshot takes them for still changing.
void write_snapshots(const std::string& dir, const ProjectOptions& opt) {
  // Must follow the last write under the language folders, since adding a file there renews its
  // folder's time.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  yarra::walk::Options walk;
  walk.filter = yarra::is_lang_entry;
  for (const auto& code : opt.langs) {
    yarra::walk::Snapshot::take(dir + "/" + code, walk, yarra::k_lang_entries)
        .save(yarra::LangStates::snapshot_path(dir + "/.yarran/hash/lang", lang_of(code)));
  }
}

// The first language is the source and the rest are its targets: en, zh and ja give the rule "en:
// zh ja" under "*".
std::string settings(const std::vector<std::string>& langs) {
  std::string targets;
  for (std::size_t l = 1; l < langs.size(); ++l) targets += (l > 1 ? " " : "") + langs[l];
  return "\"*\":\n  " + langs[0] + ": " + targets + "\n";
}

}  // namespace

ProjectStats write_project(const std::string& dir, const ProjectOptions& opt) {
  // A rule with no target would mean every other language.
  if (opt.langs.size() < 2) throw std::invalid_argument("give a source language and at least one target");
  // Called only for its exception, so that an unknown code is refused before anything is written.
  for (const auto& code : opt.langs) lang_of(code);
  check_empty(dir);
  const Tree tree = plan_tree(opt.md_files, opt.seed, opt.with_skipped);
  const std::size_t n_langs = opt.sources_only ? 1 : opt.langs.size();
  const unsigned threads = opt.threads > 0 ? opt.threads : bench::thread_count(nullptr);

  std::vector<Words> words;
  for (std::size_t l = 0; l < n_langs; ++l) {
    words.emplace_back(opt.langs[l]);
    make_folders(dir + "/" + opt.langs[l], tree);
  }
  std::vector<std::string> links;
  // Paths carry no language folder and the list is shared, so the same draw links to the same page
  // in every language. At most 500 Markdown pages are offered.
  for (std::size_t i = 0; i < tree.pages.size() && links.size() < 500; ++i) {
    if (tree.pages[i].kind == Kind::Md) links.push_back("/" + tree.pages[i].rel);
  }

  // Pages are numbered first, the skipped files after them.
  const std::size_t per_lang = tree.pages.size() + tree.skipped.size();
  // Sized in full beforehand, so each thread writes only its own element and the vectors never
  // move.
  std::vector<std::vector<Meta>> metas(n_langs, std::vector<Meta>(tree.pages.size()));
  bench::for_each_index(per_lang * n_langs, threads, [&](std::size_t n, unsigned) {
    // One index runs over all languages. With 100 pages and 20 skipped files, 235 gives language 1
    // and entry 115, which is skipped file 15. An empty tree makes the range empty, so there is no
    // division by zero.
    const std::size_t l = n / per_lang;
    const std::size_t i = n % per_lang;
    const PageId id{opt.seed, i, l};
    const bool page = i < tree.pages.size();
    const Entry& e = page ? tree.pages[i] : tree.skipped[i - tree.pages.size()];
    std::string txt;
    if (page) {
      // Seeded without the language, so a page aims at the same size in all of them. With size_kib
      // 4, a draw of 0.25 gives 4096 * 0.75 = 3072 bytes.
      Rng size(opt.seed, i, 0x73697a65ULL);
      const auto bytes = static_cast<std::size_t>(opt.size_kib * 1024 * (0.5 + size.unit()));
      txt = e.kind == Kind::Md ? markdown(id, words[l], bytes, links) : yaml(id, words[l], bytes);
      // Time, length and hash must match what write_dated leaves on disk, or the saved caches
      // would not describe the files.
      metas[l][i] = {{static_cast<std::uint64_t>(k_file_time), txt.size()}, yarra::change::hash_bytes(txt)};
    } else {
      txt = skipped_text(e, id, words[l]);
    }
    write_dated(dir + "/" + opt.langs[l] + "/" + e.rel, txt);
  });

  fs::create_directories(dir + "/.yarran/term");
  yarra::fsio::write_file(dir + "/.yarran/tran.yml", settings(opt.langs));
  yarra::fsio::write_file(dir + "/.gitignore", "drafts/\n");
  // With sources only, the project has settings but no caches, source map or snapshots, as before
  // a first run.
  if (!opt.sources_only) {
    write_records(dir, opt, tree, metas, threads);
    write_snapshots(dir, opt);
  }

  ProjectStats stats;
  stats.pages = tree.pages.size();
  stats.files = per_lang * n_langs;
  // Counts the pages of the first language only, while the file count above covers skipped files
  // and all languages written.
  for (const auto& m : metas[0]) stats.source_bytes += m.len_ts.len;
  return stats;
}

}  // namespace gen
