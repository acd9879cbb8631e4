#include "lib/walk/ignore.h"

#include <gtest/gtest.h>

namespace yarra::walk {
namespace {

std::string_view name_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

TEST(IgnoreRules, MatchLikeGit) {
  struct Case {
    std::string file;  // the ignore file's text
    std::string path;  // relative to the ignore file's directory
    bool is_dir;
    Verdict want;
  };
  const auto I = Verdict::Ignore, K = Verdict::Keep, N = Verdict::None;
  const Case cases[] = {
      // No "/" in the pattern: the name at any depth.
      {"*.md", "a.md", false, I},
      {"*.md", "d/e/a.md", false, I},
      {"*.md", "a.mdx", false, N},
      {"drafts", "docs/drafts", true, I},
      // A "/" at the start or in the middle anchors to the file's directory.
      {"/a.md", "a.md", false, I},
      {"/a.md", "d/a.md", false, N},
      {"d/a.md", "d/a.md", false, I},
      {"d/a.md", "x/d/a.md", false, N},
      {"d/*.md", "d/e/a.md", false, N},  // "*" stays in one component
      {"d/?", "d/x", false, I},
      // A trailing "/" matches only directories.
      {"build/", "build", true, I},
      {"build/", "build", false, N},
      {"build/", "x/build", true, I},
      {"/build/", "x/build", true, N},
      // "**" spans components.
      {"**/foo", "foo", false, I},
      {"**/foo", "a/b/foo", false, I},
      {"a/**/b", "a/b", false, I},
      {"a/**/b", "a/x/y/b", false, I},
      {"a/**", "a/x/y", false, I},
      {"a/**", "b/a/x", false, N},
      // "!" re-includes; the last matching line wins.
      {"*.md\n!keep.md", "keep.md", false, K},
      {"*.md\n!keep.md", "a.md", false, I},
      {"!keep.md\n*.md", "keep.md", false, I},
      // Comments, blanks, escapes, trailing blanks, CRLF.
      {"# a.md\n\n   \n", "# a.md", false, N},
      {"\\#x", "#x", false, I},
      {"\\!x", "!x", false, I},
      {"y   ", "y", false, I},
      {"x\\ ", "x ", false, I},
      {"x\\ ", "x", false, N},
      {"*.txt\r\n", "a.txt", false, I},
      {"a\\*b", "a*b", false, I},
      {"a\\*b", "axb", false, N},
      // A line that is not a valid glob is skipped, the rest still counts.
      {"[\n*.md", "a.md", false, I},
      {"[", "[", false, N},
      {"!", "!", false, N},
      {"/", "x", true, N},
  };
  for (const auto& c : cases) {
    Rules rules = Rules::parse(c.file);
    EXPECT_EQ(rules.match(c.path, name_of(c.path), c.is_dir), c.want)
        << "file " << testing::PrintToString(c.file) << ", path " << c.path << (c.is_dir ? "/" : "");
  }
}

}  // namespace
}  // namespace yarra::walk
