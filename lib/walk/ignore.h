#pragma once
// The rules of one ignore file, with the meaning git gives them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/glob/glob.h"

namespace yarra::walk {

enum class Verdict { None, Ignore, Keep };

class Rules {
 public:
  // Lines that are blank, comments or not a valid glob are skipped.
  static Rules parse(std::string_view txt);
  // The rules of the file `name` in the directory `dir_fd`; none when it
  // cannot be read. `hash`, if given, gets a hash of the text read, never
  // 0, or 0 when there was none.
  static Rules read(int dir_fd, const char* name, std::uint64_t* hash = nullptr);

  bool empty() const { return rules_.empty(); }

  // The last rule that matches decides. `path` is relative to the ignore
  // file's directory and `name` is its last component.
  Verdict match(std::string_view path, std::string_view name, bool is_dir) const;

 private:
  struct Rule {
    glob::Glob glob;
    std::string literal;  // the whole pattern when it has no wildcard
    bool is_literal = false;
    bool negate = false;
    bool dir_only = false;
    bool anchored = false;  // against the path, else against the name
  };
  std::vector<Rule> rules_;
};

}  // namespace yarra::walk
