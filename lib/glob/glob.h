#pragma once
// Globs compiled into RE2 patterns: linear-time matching of whole paths.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace yarra::glob {

enum class Mode {
  // Settings rules: `*` and `?` cross "/", `**` is any number of components.
  Cross,
  // Ignore files: `*`, `?` and classes never match "/"; `**` as a whole
  // component spans components, elsewhere it is a plain `*`; braces are
  // plain characters.
  Path,
};

// The glob reader's error; what() is "error parsing glob '<pattern>': <why>".
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Glob {
 public:
  // Case-sensitive; backslash escapes the next character; an empty
  // alternative in `{...}` is dropped. Throws Error.
  static Glob compile(std::string_view pattern, Mode mode);

  // Whether the whole of `path` matches. Bytes that are not UTF-8 match as
  // single characters that no literal of the pattern equals. Thread-safe.
  bool matches(std::string_view path) const;

  const std::string& pattern() const { return pattern_; }
  // Whether every path matches, so that a caller can take a whole list.
  bool matches_everything() const { return all_; }

 private:
  std::string pattern_;
  std::shared_ptr<const re2::RE2> re_;
  // "*" and "**" where wildcards cross "/": every path matches, and the
  // catch-all rule of a project walks every file of every language.
  bool all_ = false;
};

}  // namespace yarra::glob
