/*
 * Builds the table from a language's index to its folder. Each language starts in the folder named
 * by its code, the entries of lang.yml are laid over that, and the finished table is checked for
 * shared folders. An entry that cannot be used throws, so no half-read table gets out.
 */
#include "src/lang_dirs.h"

#include <sys/stat.h>

#include <map>

#include <fmt/format.h>

#include "lib/codec/quote.h"
#include "lib/fsio/fsio.h"
#include "lib/langs/lang.h"
#include "lib/yml/yml.h"

namespace yarra {
namespace {

// Refusing a leading dot rules out "." and ".." as well as .yarran itself; a NUL would cut the
// path short in system calls.
bool usable_folder(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

LangDirs::LangDirs() : folders_(langs::k_lang_li.begin(), langs::k_lang_li.end()) {}

LangDirs LangDirs::load(const std::string& workdir) {
  const std::string path = fsio::join(workdir, ".yarran/lang.yml");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return read(fsio::read_utf8(path), path);
}

LangDirs LangDirs::read(std::string_view txt, const std::string& file) {
  LangDirs dirs;
  for (const auto& doc : yml::parse(txt, file)) {
    if (doc.is_null()) continue;
    if (!doc.is_map()) throw LangDirsError(fmt::format("{}: expected a mapping of language codes to folders", file));
    for (const auto& [key, value] : doc.map) {
      auto lang = key.is_str() ? langs::lang_index(key.txt) : std::nullopt;
      if (!lang)
        throw LangDirsError(
            fmt::format("{}: {} is not a language code", file, codec::quote(key.is_str() ? key.txt : "")));
      if (!value.is_str() || !usable_folder(value.txt)) {
        throw LangDirsError(fmt::format("{}: the folder of {} must be one plain folder name", file, key.txt));
      }
      dirs.folders_[*lang] = value.txt;
    }
  }
  // Checked once all entries are in: `zh: pt` alone clashes with the default folder of pt, but
  // together with `pt: zh` it is a valid swap. The keys are views into folders_, which must not
  // change from here on.
  std::map<std::string_view, std::uint32_t> owner;
  for (std::uint32_t lang = 0; lang < dirs.folders_.size(); ++lang) {
    auto [it, fresh] = owner.emplace(dirs.folders_[lang], lang);
    if (!fresh) {
      throw LangDirsError(fmt::format("{}: {} and {} would share the folder {}; map one of them elsewhere", file,
                                      langs::k_lang_li[it->second], langs::k_lang_li[lang], dirs.folders_[lang]));
    }
  }
  return dirs;
}

}  // namespace yarra
