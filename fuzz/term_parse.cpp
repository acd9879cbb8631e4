// The glossary reader on arbitrary text: it either fails with the YAML
// reader's error or gives pairs that are whole (as many keys as values, no
// empty key) and dictionaries that are non-empty and name a known language.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>
#include <utf8.h>

#include "fuzz/replay/quiet.h"
#include "lib/fsio/fsio.h"
#include "lib/langs/lang.h"
#include "lib/yml/yml.h"
#include "src/term.h"

namespace {

bool whole(const std::vector<std::string>& key_li, const std::vector<std::string>& val_li) {
  if (key_li.size() != val_li.size()) return false;
  for (const auto& key : key_li) {
    if (key.empty()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view txt(reinterpret_cast<const char*>(data), size);
  if (!utf8::is_valid(txt.begin(), txt.end())) return 0;
  silence_stderr_once();
  yarra::proto_tran::Term term;
  try {
    term = yarra::term::parse(txt, "en.yml", 0);
  } catch (const yarra::yml::Error&) {
    return 0;
  }
  bool ok = whole(term.key_li, term.val_li);
  for (const auto& dict : term.dict_li) {
    ok = ok && dict.lang < yarra::langs::k_lang_li.size() && !dict.key_li.empty() && whole(dict.key_li, dict.val_li);
  }
  if (!ok) std::abort();
  return 0;
}
