/*
 * Reads a project's glossary files and picks out the languages of changed ones. load lists the
 * glossary directory, lets yml_lang turn a path into a language and passes the file's text to
 * parse, which takes the YAML documents through read_doc and kv. A name without a language costs
 * only a warning, while a directory, file or YAML error is thrown and ends the whole load.
 */
#include "src/term.h"

#include <dirent.h>
#include <unistd.h>

#include <utf8.h>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "lib/codec/quote.h"
#include "lib/fsio/fsio.h"
#include "lib/fsio/warn.h"
#include "lib/langs/lang.h"
#include "src/yml_lang.h"

namespace yarra::term {
namespace {

// Lets unique_ptr close the directory on the way out of list_dir, also when reading an entry
// throws.
struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The directory's own entries, hidden ones included, in the system's order.
std::vector<std::string> list_dir(const std::string& dir) {
  std::unique_ptr<DIR, CloseDir> handle(::opendir(dir.c_str()));
  if (!handle) throw std::system_error(errno, std::generic_category(), "open directory " + dir);
  std::vector<std::string> name_li;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so a
    // value left by an earlier call must be cleared first.
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) throw std::system_error(errno, std::generic_category(), "read directory " + dir);
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    name_li.emplace_back(name);
  }
  return name_li;
}

// A language section with pairs gets a Dict of its own, so zh, fr, zh gives three in that order,
// while null-key sections add up in the term's own lists.
void read_doc(const yml::Node& doc, const std::string& path, proto_tran::Term& term) {
  for (const auto& [key, val] : doc.map) {
    if (key.is_null()) {
      if (val.is_map()) kv(val, term.key_li, term.val_li);
      continue;
    }
    if (!key.is_str()) continue;
    auto lang = langs::lang_index(key.txt);
    if (!lang || !val.is_map()) {
      fsio::warn(codec::quote(path) + " invalid key : " + key.txt + "\n");
      continue;
    }
    proto_tran::Dict dict{*lang, {}, {}};
    kv(val, dict.key_li, dict.val_li);
    if (!dict.key_li.empty()) term.dict_li.push_back(std::move(dict));
  }
}

}  // namespace

std::set<std::uint32_t> changed(const change::Diff& diff) {
  std::set<std::uint32_t> lang_li;
  for (const auto& [rel, meta] : diff.changed) {
    if (auto lang = yml_lang(rel)) lang_li.insert(*lang);
  }
  return lang_li;
}

std::vector<proto_tran::Term> load(const std::string& workdir) {
  std::string dir = fsio::join(fsio::join(workdir, ".yarran"), "term");
  std::vector<proto_tran::Term> term_li;
  for (const auto& name : list_dir(dir)) {
    std::string path = fsio::join(dir, name);
    auto lang = yml_lang(path);
    if (!lang) {
      fsio::warn(codec::quote(path) + " not valid term\n");
      continue;
    }
    auto term = parse(fsio::read_utf8(path), path, *lang);
    if (!term.key_li.empty() || !term.dict_li.empty()) term_li.push_back(std::move(term));
  }
  return term_li;
}

proto_tran::Term parse(std::string_view txt, const std::string& path, std::uint32_t lang) {
  proto_tran::Term term{lang, {}, {}, {}};
  for (const auto& doc : yml::parse(txt, path)) {
    if (doc.is_map()) read_doc(doc, path, term);
  }
  return term;
}

void kv(const yml::Node& section, std::vector<std::string>& key_li, std::vector<std::string>& val_li) {
  for (const auto& [key, val] : section.map) {
    // Both lists grow together, so key_li[i] belongs to val_li[i]. An empty value is kept.
    if (!key.is_str() || key.txt.empty() || !val.is_str()) continue;
    key_li.push_back(key.txt);
    val_li.push_back(val.txt);
  }
}

}  // namespace yarra::term
