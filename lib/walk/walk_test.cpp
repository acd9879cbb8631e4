/*
 * Builds small trees on disk and compares what the walk keeps with exact expected results. The
 * fixture supplies root(), write() for files below it and tmp_ for the folder around it, where the
 * tests also put git's global files. Rules from .gitignore and those global files count only in a
 * git work tree, which make_git() sets up; .ignore needs none. In paths() a directory ends in "/".
 */
#include "lib/walk/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "tests/testkit/walk_fixture.h"

namespace yarra::walk {
namespace {

using Walk = WalkFixture;

using Paths = std::vector<std::string>;

TEST_F(Walk, SkipsHiddenEntriesAndNeverFollowsLinks) {
  write("a.md");
  write("d/b.md");
  write(".hidden.md");
  write(".cache/c.md");
  write("d/.x/e.md");
  write("target/t.md");
  ASSERT_EQ(::symlink("target", (root() + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("a.md", (root() + "/file-link").c_str()), 0);
  ASSERT_EQ(::mkfifo((root() + "/fifo").c_str(), 0666), 0);

  auto entries = list(root());
  std::vector<std::pair<std::string, Type>> got;
  for (const auto& e : entries) got.emplace_back(e.rel, e.type);
  std::vector<std::pair<std::string, Type>> want = {
      {"a.md", Type::File},         {"d", Type::Dir},        {"d/b.md", Type::File}, {"fifo", Type::Other},
      {"file-link", Type::Symlink}, {"link", Type::Symlink}, {"target", Type::Dir},  {"target/t.md", Type::File},
  };
  EXPECT_EQ(got, want);
}

TEST_F(Walk, MissingRootGivesNothingAndNoProblem) {
  write("file");
  std::vector<Problem> problems;
  Options opt;
  opt.report = [&](const Problem& p) { problems.push_back(p); };
  EXPECT_TRUE(paths(tmp_ / "nowhere", opt).empty());
  // A root that is a file is treated like a missing one: no entries, and the report is not called.
  EXPECT_TRUE(paths(root() + "/file", opt).empty());
  EXPECT_TRUE(problems.empty());
}

// The root spelled with enough "/." that only the short name fits.
TEST_F(Walk, PathTooLongForTheSystemIsReportedAndLeftOut) {
  write("b.md");
  write("a-much-longer-name.md");
  // With PATH_MAX at 4096, as on Linux, the loop stops at 4083 or 4084 bytes. "/b.md" adds 5 and
  // still fits, while "/a-much-longer-name.md" adds 22 and goes past the limit.
  std::string at = root();
  while (at.size() + 2 < PATH_MAX - 1 - 10) at += "/.";
  std::vector<Problem> problems;
  Options opt;
  opt.report = [&](const Problem& p) { problems.push_back(p); };
  EXPECT_EQ(paths(at, opt), (Paths{"b.md"}));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rel, "a-much-longer-name.md");
  EXPECT_EQ(problems[0].err, ENAMETOOLONG);
}

TEST_F(Walk, FilterRefusesEntriesAndDirectoriesAreNotEntered) {
  write("a.md");
  write("a.txt");
  write("keep/b.md");
  write("skip/c.md");
  Options opt;
  // The filter gets the bare name, so c.md would pass by itself; it is missing because its folder
  // is refused. Directories need their own branch, since "keep" does not end in ".md".
  opt.filter = [](std::string_view name, Type type) {
    return type == Type::Dir ? name != "skip" : name.ends_with(".md");
  };
  EXPECT_EQ(paths(root(), opt), (Paths{"a.md", "keep/", "keep/b.md"}));
}

TEST_F(Walk, OutsideGitOnlyDotIgnoreCounts) {
  write(".gitignore", "*.md\n");
  write(".ignore", "drafts/\n*.tmp\n");
  write("a.md");
  write("b.tmp");
  write("drafts/d.md");
  // The deeper .ignore outranks the one above it, so c.tmp is kept although b.tmp is not.
  write("sub/.ignore", "!*.tmp\n");
  write("sub/c.tmp");
  EXPECT_EQ(paths(), (Paths{"a.md", "sub/", "sub/c.tmp"}));
}

TEST_F(Walk, IgnoredDirectoryIsNotEnteredEvenForAReinclude) {
  make_git();
  write(".gitignore", "build/\n!build/keep.md\n");
  write("build/keep.md");
  // Neither re-include helps: build/ is refused as a directory, so the walk does not get as far as
  // its keep.md.
  write("build/.gitignore", "!keep.md\n");
  write("docs/build");  // a file: the rule is for directories only
  EXPECT_EQ(paths(), (Paths{"docs/", "docs/build"}));
}

TEST_F(Walk, InsideGitDeeperFilesAndDotIgnoreWin) {
  make_git();
  write(".gitignore", "*.log\n/top.md\ndocs/private/\n");
  write(".ignore", "!keep.log\n");
  write("a.log");
  write("keep.log");
  write("top.md");
  write("docs/top.md");
  write("docs/private/p.md");
  // !b.log beats the root's *.log in this folder. local.md also applies further down, so
  // docs/deep/ is listed with nothing in it.
  write("docs/.gitignore", "!b.log\nlocal.md\n");
  write("docs/b.log");
  write("docs/local.md");
  write("docs/deep/local.md");
  EXPECT_EQ(paths(), (Paths{"docs/", "docs/b.log", "docs/deep/", "docs/top.md", "keep.log"}));
}

TEST_F(Walk, InsideGitRepositoryAndGlobalExcludesCount) {
  make_git();
  tmp_.write("p/.git/info/exclude", "*.bak\n");
  tmp_.write("home/.config/git/ignore", "*.swp\n");
  write("a.md");
  write("a.bak");
  write("a.swp");
  write("b.orig");
  EXPECT_EQ(paths(), (Paths{"a.md", "b.orig"}));

  // core.excludesFile replaces the default global file.
  tmp_.write("home/.gitconfig", "[user]\n\tname = x\n[core]\n\texcludesFile = ~/my-ignore\n");
  // The default file no longer counts, so a.swp is back and b.orig goes. a.bak stays out through
  // the repository's exclude file.
  tmp_.write("home/my-ignore", "*.orig\n");
  EXPECT_EQ(paths(), (Paths{"a.md", "a.swp"}));

  // A .gitignore re-include outranks the repository's exclude file.
  write(".gitignore", "!a.bak\n");
  EXPECT_EQ(paths(), (Paths{"a.bak", "a.md", "a.swp"}));
}

TEST_F(Walk, XdgConfigHomeIsWhereGlobalRulesLive) {
  make_git();
  tmp_.write("xdg/git/ignore", "*.swp\n");
  // Would drop a.md if the home folder were still consulted while XDG_CONFIG_HOME is set.
  tmp_.write("home/.config/git/ignore", "*.md\n");
  ::setenv("XDG_CONFIG_HOME", (tmp_ / "xdg").c_str(), 1);
  write("a.md");
  write("a.swp");
  EXPECT_EQ(paths(), (Paths{"a.md"}));

  tmp_.write("xdg/git/config", "[core]\n  excludesfile = \"" + tmp_ / "other" + "\" ; comment\n");
  tmp_.write("other", "a.md\n");
  EXPECT_EQ(paths(), (Paths{"a.swp"}));
}

TEST_F(Walk, GlobalRulesNeedAGitWorkTree) {
  tmp_.write("home/.config/git/ignore", "*.swp\n");
  write("a.swp");
  EXPECT_EQ(paths(), (Paths{"a.swp"}));
}

TEST_F(Walk, ParentIgnoreFilesApplyBelowTheWalkedRoot) {
  make_git();
  // A pattern with a slash before its end is anchored to the folder of its file, here the parent
  // of the walked root, so it must be matched against en/drafts and not against drafts.
  write(".gitignore", "en/drafts/\n*.tmp\n/en/top.md\n");
  write("en/.ignore", "");
  write("en/drafts/d.md");
  write("en/a.md");
  write("en/a.tmp");
  write("en/top.md");
  write("en/sub/drafts/x.md");  // anchored: only en/drafts is meant
  EXPECT_EQ(paths(root() + "/en"), (Paths{"a.md", "sub/", "sub/drafts/", "sub/drafts/x.md"}));
}

TEST_F(Walk, ParentGitignoreOutsideTheWorkTreeDoesNotCount) {
  write(".gitignore", "*.md\n");
  write(".ignore", "*.tmp\n");
  // The work tree begins at repo, which puts the .gitignore above it out of reach. .ignore knows
  // no such border and still refuses a.tmp.
  write("repo/.git/HEAD", "");
  write("repo/a.md");
  write("repo/a.tmp");
  write("repo/b.txt");
  EXPECT_EQ(paths(root() + "/repo"), (Paths{"a.md", "b.txt"}));
}

TEST_F(Walk, BrokenIgnoreFileIsSkipped) {
  make_git();
  write(".gitignore/x", "");  // a directory where a file should be
  write(".ignore", "[unclosed\n*.tmp\n");
  write("a.md");
  write("a.tmp");
  EXPECT_EQ(paths(), (Paths{"a.md"}));
}

// A folder whose listing takes several reads of the directory, with an
// ignore file among its entries.
TEST_F(Walk, BigFolderIsListedWhole) {
  const std::string pad(60, 'n');
  Paths want;
  for (int f = 0; f < 1500; ++f) {
    std::string rel = "big/" + pad + std::to_string(f) + (f % 2 == 0 ? ".md" : ".tmp");
    write(rel);
    if (f % 2 == 0) want.push_back(rel);
  }
  write("big/.ignore", "*.tmp\n");
  want.push_back("big/");
  // Paths sort as text, so number 10 comes before 2, and "big/" comes first as the prefix of the
  // rest.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(paths(), want);
}

TEST_F(Walk, ManyThreadsGiveTheSameEntries) {
  Paths want;
  // Enough entries that helpers are started.
  for (int d = 0; d < 120; ++d) {
    for (int f = 0; f < 15; ++f) {
      std::string rel = "d" + std::to_string(d) + "/e" + std::to_string(d % 3) + "/f" + std::to_string(f) + ".md";
      write(rel);
    }
  }
  Options one;
  one.threads = 1;
  Options many;
  many.threads = 8;
  Paths single = paths(root(), one);
  // Each outer folder gives itself, one inner folder and 15 files, 2040 entries in total. Without
  // this check two equally incomplete lists would pass.
  EXPECT_EQ(single.size(), 120u * (2 + 15));
  EXPECT_EQ(paths(root(), many), single);
}

}  // namespace
}  // namespace yarra::walk
