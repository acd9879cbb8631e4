/*
 * Turns the YAML settings into an ordered list of rules, a compiled glob with its source and
 * target languages. load checks that the file exists and passes its text to read, which collects
 * the pattern sections of the documents, sorts them and converts their entries through from_to. A
 * bad glob or language code costs a warning and that entry, values of the wrong kind are dropped
 * silently, and broken YAML throws.
 */
#include "src/tran_yml.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utf8.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "lib/codec/quote.h"
#include "lib/codec/white_space.h"
#include "lib/fsio/fsio.h"
#include "lib/fsio/warn.h"
#include "lib/langs/lang.h"
#include "lib/yml/yml.h"
#include "src/error.h"

namespace yarra::tran_yml {
namespace {

using fsio::warn;

// A text from the file as it is, or quoted with escapes when it holds a
// control character that would reach the terminal raw.
std::string shown(std::string_view txt) {
  // Without the cast, bytes of multi-byte characters would be negative where char is signed and
  // would count as control characters.
  const bool plain =
      std::none_of(txt.begin(), txt.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  return plain ? std::string(txt) : codec::quote(txt);
}

// A word like zh-cn or pt_BR is most likely the name of a language folder.
void warn_lang(std::string_view word) {
  std::string line = ".yarran/tran.yml error lang: " + shown(word);
  if (word.find_first_of("-_") != std::string_view::npos) {
    line += " (" + shown(word) + " is not a language code; map a folder in .yarran/lang.yml)";
  }
  warn(line + "\n");
}

// The words of `txt` between runs of Unicode white space.
std::vector<std::string_view> words(std::string_view txt) {
  // The results are views into txt and live no longer than it. A byte that does not decode stays
  // part of its word. For two spaces between zh and ja, the first pushes zh and the second finds
  // an empty word and only moves start.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < txt.size()) {
    std::size_t at = i;
    const char* it = txt.data() + i;
    std::uint32_t cp = 0;
    bool space = false;
    if (utf8::internal::validate_next(it, txt.data() + txt.size(), cp) == utf8::internal::UTF8_OK) {
      i = static_cast<std::size_t>(it - txt.data());
      space = codec::is_white_space(cp);
    } else {
      ++i;
    }
    if (space) {
      if (at > start) out.push_back(txt.substr(start, at - start));
      start = i;
    }
  }
  if (txt.size() > start) out.push_back(txt.substr(start));
  return out;
}

std::optional<langs::FromTo> from_to(const yml::Node& key, const yml::Node& value) {
  if (!key.is_str()) return std::nullopt;
  auto from = langs::lang_index(key.txt);
  if (!from) {
    warn_lang(key.txt);
    return std::nullopt;
  }
  // An empty target list comes only from a null value. A text without a known code, such as xx yy,
  // gives no entry instead, so that a typing error does not turn into the empty list.
  if (value.is_null()) return langs::FromTo{*from, {}};
  if (!value.is_str()) return std::nullopt;
  std::set<std::uint32_t> to;
  for (std::string_view word : words(value.txt)) {
    if (auto lang = langs::lang_index(word)) {
      to.insert(*lang);
    } else {
      warn_lang(word);
    }
  }
  if (to.empty()) return std::nullopt;
  return langs::FromTo{*from, std::vector<std::uint32_t>(to.begin(), to.end())};
}

}  // namespace

std::vector<TranRule> load(const std::string& workdir) {
  std::string path = fsio::join(fsio::join(workdir, ".yarran"), "tran.yml");
  struct stat st {};
  // stat follows links, so a dangling link counts as a missing file. A directory of that name gets
  // past this check and fails in the read.
  if (::stat(path.c_str(), &st) != 0) throw Error(Error::Kind::MissTranYml);
  return read(fsio::read_utf8(path), path);
}

std::vector<TranRule> read(std::string_view txt, std::string_view file) {
  std::vector<yml::Node> docs = yml::parse(txt, file);

  // The pointers lead into docs, which must stay alive and unchanged until the rules are built.
  std::vector<std::pair<std::string, const yml::Node*>> pairs;
  for (const auto& doc : docs) {
    if (!doc.is_map()) continue;
    for (const auto& [key, value] : doc.map) {
      if (!value.is_map()) continue;
      if (key.is_str()) {
        pairs.emplace_back(key.txt, &value);
      } else if (key.is_null()) {
        pairs.emplace_back("*", &value);
      }
    }
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });

  std::vector<TranRule> rules;
  for (auto& [pattern, langs] : pairs) {
    glob::Glob g;
    try {
      g = glob::Glob::compile(pattern, glob::Mode::Cross);
    } catch (const glob::Error& e) {
      warn(".yarran/tran.yml " + shown(pattern) + ": " + e.what() + "\n");
      // Skips the section before its languages are read, so a bad glob gives one warning and none
      // about its codes.
      continue;
    }
    std::vector<langs::FromTo> ft_li;
    for (const auto& [key, value] : langs->map) {
      auto ft = from_to(key, value);
      if (!ft) continue;
      // The binary search relies on from_to filling to_li from a set, in ascending order. The
      // entry is kept despite the warning.
      if (std::binary_search(ft->to_li.begin(), ft->to_li.end(), ft->from)) {
        const std::string code(langs::k_lang_li[ft->from]);
        warn(".yarran/tran.yml " + pattern + ": " + code + " lists " + code +
             " among its targets; its source files are never written over\n");
      }
      ft_li.push_back(std::move(*ft));
    }
    if (!ft_li.empty()) rules.push_back(TranRule{std::move(pattern), std::move(g), std::move(ft_li)});
  }
  return rules;
}

}  // namespace yarra::tran_yml
