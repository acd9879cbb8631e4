// The settings reader on arbitrary text: it either fails with the YAML
// reader's error or gives rules in order (longest pattern first) whose
// language pairs name known languages, with targets ascending and unique.
#include <fcntl.h>
#include <unistd.h>
#include <utf8.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/replay/quiet.h"
#include "lib/fsio/fsio.h"
#include "lib/langs/lang.h"
#include "lib/yml/yml.h"
#include "src/tran_yml.h"

namespace {

bool sound(const yarra::TranRule& rule) {
  if (rule.ft_li.empty() || rule.glob.pattern() != rule.pattern) return false;
  for (const auto& ft : rule.ft_li) {
    if (ft.from >= yarra::langs::k_lang_li.size()) return false;
    for (std::size_t i = 0; i < ft.to_li.size(); ++i) {
      if (ft.to_li[i] >= yarra::langs::k_lang_li.size()) return false;
      if (i > 0 && ft.to_li[i - 1] >= ft.to_li[i]) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view txt(reinterpret_cast<const char*>(data), size);
  if (!utf8::is_valid(txt.begin(), txt.end())) return 0;
  silence_stderr_once();
  std::vector<yarra::TranRule> rules;
  try {
    rules = yarra::tran_yml::read(txt, "tran.yml");
  } catch (const yarra::yml::Error&) {
    return 0;
  }
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (!sound(rules[i])) std::abort();
    if (i > 0 && rules[i - 1].pattern.size() < rules[i].pattern.size()) std::abort();
  }
  return 0;
}
