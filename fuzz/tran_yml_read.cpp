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

#include "fsio/fsio.h"
#include "ft/lang.h"
#include "tran_yml.h"
#include "yml/yml.h"

namespace {

bool sound(const yarra::TranRule& rule) {
  if (rule.ft_li.empty() || rule.glob.pattern() != rule.pattern) return false;
  for (const auto& ft : rule.ft_li) {
    if (ft.from >= yarra::ft::LANG_LI.size()) return false;
    for (std::size_t i = 0; i < ft.to_li.size(); ++i) {
      if (ft.to_li[i] >= yarra::ft::LANG_LI.size()) return false;
      if (i > 0 && ft.to_li[i - 1] >= ft.to_li[i]) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view txt(reinterpret_cast<const char*>(data), size);
  if (!utf8::is_valid(txt.begin(), txt.end())) return 0;
  static const bool quiet = [] {
    // The warnings about bad entries would drown the fuzzer's own output.
    int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
    return true;
  }();
  (void)quiet;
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

#ifndef YARRA_LIBFUZZER
// Replays the files and directories of files named on the command line.
int main(int argc, char** argv) {
  auto replay = [](const std::string& path) {
    std::string data = yarra::fsio::read_file(path);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  };
  for (int i = 1; i < argc; ++i) {
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i]))
        if (entry.is_regular_file()) replay(entry.path().string());
    } else {
      replay(argv[i]);
    }
  }
  return 0;
}
#endif
