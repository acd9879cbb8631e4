#include "lib/glob/glob.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace yarra::glob {
namespace {

struct MatchCase {
  std::string pattern;
  std::string path;
  bool cross;      // expected in Mode::Cross
  bool path_mode;  // expected in Mode::Path
};

TEST(Glob, MatchTable) {
  const std::vector<MatchCase> cases = {
      {"*.md", "a.md", true, true},
      {"*.md", "a/b.md", true, false},
      {"*.md", ".md", true, true},
      {"*.md", "a.mdx", false, false},
      {"*.md", "A.MD", false, false},
      {"a?c", "abc", true, true},
      {"a?c", "a/c", true, false},
      {"a?c", "ac", false, false},
      {"a?c",
       "a\xc3\xa9"
       "c",
       true, true},
      {"a??c",
       "a\xc3\xa9"
       "c",
       false, false},
      {"a?c", "a\nc", true, true},
      {"**", "a/b/c", true, true},
      {"**", "", true, true},
      {"*", "", true, true},
      {"*", "a/b\nc", true, false},
      {"**/x", "x", true, true},
      {"**/x", "a/b/x", true, true},
      {"**/x", "ax", false, false},
      {"a/**/b", "a/b", true, true},
      {"a/**/b", "a/x/y/b", true, true},
      {"a/**/b", "a/xb", false, false},
      {"a/**/b", "ab", false, false},
      {"a/**", "a/x", true, true},
      {"a/**", "a/x/y", true, true},
      {"a/**", "a", false, false},
      {"a/**", "ab", false, false},
      {"a/**/**/b", "a/b", true, true},
      {"docs/**/*.md", "docs/x.md", true, true},
      {"docs/**/*.md", "docs/a/b/x.md", true, true},
      {"[abc]", "b", true, true},
      {"[abc]", "d", false, false},
      {"[!abc]", "d", true, true},
      {"[^abc]", "d", true, true},
      {"[!abc]", "a", false, false},
      {"[!a]", "/", true, false},
      {"[/]", "/", true, false},
      {"[a-c]x", "bx", true, true},
      {"[a-c]x", "dx", false, false},
      {"[]]", "]", true, true},
      {"[!]]", "]", false, false},
      {"[a-]", "-", true, true},
      {"[-a]", "-", true, true},
      {"[\\]]", "]", true, true},
      {"[[:digit:]]x", "7x", true, true},
      {"[[:digit:]]x", "ax", false, false},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true, true},
      {"\\*", "*", true, true},
      {"\\*", "a", false, false},
      {"\\[a]", "[a]", true, true},
      {"a\\{b}", "a{b}", true, true},
      {"{a,b}.md", "a.md", true, false},
      {"{a,b}.md", "b.md", true, false},
      {"{a,b}.md", "c.md", false, false},
      {"{a,b}", "{a,b}", false, true},
      {"a{,b}", "ab", true, false},
      {"a{,b}", "a", false, false},
      {"a{}", "a", true, false},
      {"{a,{b,c}d}", "cd", true, false},
      {"{a,{b,c}d}", "c", false, false},
      {"x/{**/a,b}", "x/y/z/a", true, false},
      {"x/{**/a,b}", "x/b", true, false},
      {"a,b}", "a,b}", true, true},
      {"(a|b).+", "(a|b).+", true, true},
      {"(a|b).+", "a.+", false, false},
      {"*", "\xff/\xfe", true, false},
      {"?", "\xff", true, true},
      {"a\xff", "a\xff", true, true},
      {"a?", "a\xff\xfe", false, false},
  };
  for (const auto& c : cases) {
    for (Mode mode : {Mode::Cross, Mode::Path}) {
      bool want = mode == Mode::Cross ? c.cross : c.path_mode;
      const char* name = mode == Mode::Cross ? "cross" : "path";
      try {
        Glob g = Glob::compile(c.pattern, mode);
        EXPECT_EQ(g.matches(c.path), want) << name << " '" << c.pattern << "' vs '" << c.path << "'";
      } catch (const Error& e) {
        ADD_FAILURE() << name << " '" << c.pattern << "': " << e.what();
      }
    }
  }
}

TEST(Glob, ErrorTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[a", "unclosed character class; missing ']'"},
      {"[!", "unclosed character class; missing ']'"},
      {"[]", "unclosed character class; missing ']'"},
      {"{[a}", "unclosed character class; missing ']'"},
      {"{a", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"{a,{b}", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"a**", "invalid use of **; must be one path component"},
      {"**a", "invalid use of **; must be one path component"},
      {"a/***", "invalid use of **; must be one path component"},
      {"a/**b/c", "invalid use of **; must be one path component"},
      {"a\\", "dangling '\\'"},
      {"[a\\", "dangling '\\'"},
      {"[z-a]", "invalid range; 'z' > 'a'"},
  };
  for (const auto& [pattern, why] : cases) {
    try {
      Glob::compile(pattern, Mode::Cross);
      ADD_FAILURE() << "'" << pattern << "' compiled";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), "error parsing glob '" + pattern + "': " + why);
    }
  }
}

TEST(Glob, PathModeReadsStrayStarsAndBracesPlainly) {
  EXPECT_THROW(Glob::compile("[a", Mode::Path), Error);
  EXPECT_THROW(Glob::compile("a\\", Mode::Path), Error);
  EXPECT_NO_THROW(Glob::compile("{a", Mode::Path));
  Glob stars = Glob::compile("a**b", Mode::Path);
  EXPECT_TRUE(stars.matches("axyb"));
  EXPECT_FALSE(stars.matches("ax/yb"));
}

TEST(Glob, KeepsPatternAndMatchesFromThreads) {
  Glob g = Glob::compile("src/**/*.{md,yml}", Mode::Cross);
  EXPECT_EQ(g.pattern(), "src/**/*.{md,yml}");
  std::vector<std::thread> threads;
  std::vector<int> hits(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) hits[t] += g.matches("src/a/b" + std::to_string(i) + ".yml");
    });
  }
  for (auto& th : threads) th.join();
  for (int h : hits) EXPECT_EQ(h, 1000);
}

TEST(Glob, LongPathsStayLinear) {
  Glob g = Glob::compile("*a*a*a*a*a*a*b", Mode::Cross);
  EXPECT_FALSE(g.matches(std::string(100000, 'a')));
}

}  // namespace
}  // namespace yarra::glob
