#pragma once
// The settings file .yarran/tran.yml: glob patterns paired with languages.
#include <string>
#include <string_view>
#include <vector>

#include "lib/glob/glob.h"
#include "lib/langs/from_to.h"

namespace yarra {

struct TranRule {
  std::string pattern;  // as written; "*" for a null key
  glob::Glob glob;
  std::vector<langs::FromTo> ft_li;  // never empty, in file order
};

namespace tran_yml {

// The rules of `<workdir>/.yarran/tran.yml`, longest pattern first (stable).
// Throws Error(MissTranYml), std::system_error or yml::Error; warnings for
// bad entries go to standard error, one write each.
std::vector<TranRule> load(const std::string& workdir);

// The rules of the settings text `txt`, as load() gives them; `file` names
// the source in the YAML reader's errors. Throws yml::Error.
std::vector<TranRule> read(std::string_view txt, std::string_view file);

}  // namespace tran_yml
}  // namespace yarra
