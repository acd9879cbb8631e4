#pragma once
// A directory walker that honours ignore files the way git users expect,
// skips hidden entries and never follows symbolic links.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace yarra::walk {

enum class Type { File, Dir, Symlink, Other };

struct Entry {
  std::string rel;  // relative to the root, "/" between components, raw bytes
  Type type;        // as the directory listing gives it (lstat where it does not)
};

// Decides from an entry's name and type whether the walk keeps it; a
// directory that is refused is not entered.
using Filter = std::function<bool(std::string_view name, Type type)>;

}  // namespace yarra::walk
