#pragma once
// .yarran/lang.yml, optional: the folder on disk of a language whose folder
// is not named by its code (`zh: zh-cn`, `pt: pt-br`). Caches and records
// stay keyed by code.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace yarra {

// A .yarran/lang.yml that cannot be used; what() says which entry and why.
struct LangDirsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class LangDirs {
 public:
  // Every language in the folder named by its code.
  LangDirs();

  // The map of the project; without the file, the codes. Throws
  // LangDirsError, yml::Error or std::system_error.
  static LangDirs load(const std::string& workdir);
  // The same from the file's text.
  static LangDirs read(std::string_view txt, const std::string& file);

  std::string_view folder(std::uint32_t lang) const { return folders_.at(lang); }

 private:
  std::vector<std::string> folders_;
};

}  // namespace yarra
