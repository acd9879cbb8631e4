#pragma once
// The last look at a translated document before it is sent: what must not
// change did not change.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yarra::serve {

// What must survive translation, gathered once from a source so that each
// of its translations is checked without reading the source again. Keeps a
// view of the source, which must outlive it.
class SourceCheck {
 public:
  static SourceCheck md(std::string_view source);
  static SourceCheck yml(std::string_view source);
  // Empty, or the first difference of `result`, as check_md and check_yml say.
  std::string operator()(std::string_view result) const;

  // Each sorted, so that a translation's marks compare as multisets.
  struct Marks {
    std::vector<std::string> code;     // fenced blocks: info strings and literals
    std::vector<std::string> targets;  // link and image destinations
    std::vector<std::string> anchors;  // "{#id}"-style heading attributes
    std::vector<std::string> keys;     // front-matter key lines, or a YAML file's key lines
  };

 private:
  SourceCheck(std::string_view source, bool yml, Marks marks) : source_(source), yml_(yml), marks_(std::move(marks)) {}
  std::string_view source_;
  bool yml_;
  Marks marks_;
};

// Empty when `result` keeps the fenced code blocks, link targets, heading
// anchors and front-matter keys of `source` and holds no placeholder;
// otherwise the first difference, in a few words.
std::string check_md(std::string_view source, std::string_view result);
// Empty when `result` holds no placeholder and keeps the keys of `source`.
std::string check_yml(std::string_view source, std::string_view result);

}  // namespace yarra::serve
