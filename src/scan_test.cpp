/*
 * Each test lays out a small project tree, scans it and checks the plan: which files go to which
 * languages, how many results to expect and what happens to existing translations. Languages
 * appear as table indexes, so 0 is en, 1 zh, 2 fr and 4 ja.
 */
#include "src/scan.h"

#include <gtest/gtest.h>

#include "lib/yml/yml.h"
#include "src/error.h"
#include "src/project_fixture.h"

namespace yarra {
namespace {

using test::find_li;
using test::Project;
using test::rels;

TEST(Scan, LongerPatternClaimsFirst) {
  Project p("docs/*.md:\n  en: fr\n\"*\":\n  en: zh\n");
  for (const char* rel : {"en/docs/a.md", "en/b.md", "zh/docs/a.md"}) p.write(rel, "text");
  auto out = p.scan();
  ASSERT_EQ(out.send_li.size(), 2u);
  const auto* fr = find_li(out.send_li, 0, {2});
  const auto* zh = find_li(out.send_li, 0, {1});
  ASSERT_TRUE(fr && zh);
  EXPECT_EQ(rels(*fr), std::vector<std::string>{"docs/a.md"});
  EXPECT_EQ(rels(*zh), std::vector<std::string>{"b.md"});
  // The first rule already took docs/a.md out of the en list, so the `*` rule finds this
  // translation unclaimed and plans its deletion although the source still exists.
  EXPECT_FALSE(p.exists("zh/docs/a.md"));
  EXPECT_EQ(out.total, 2u);
}

TEST(Scan, ChangedGlossaryRequeuesEverySourceOfItsLanguage) {
  Project p("~:\n  en: zh\n  fr: zh\n");
  p.write(".yarran/term/en.yml", "~:\n  a: b\n");
  for (const char* rel : {"en/a.md", "en/b.md", "fr/c.md"}) p.write(rel, "text");
  // Leaves records to compare against; without them every source would count as new below.
  p.run();

  auto quiet = p.run();
  EXPECT_TRUE(quiet.send_li.empty());
  EXPECT_TRUE(quiet.request.update_li.empty());
  EXPECT_EQ(quiet.total, 0u);
  ASSERT_EQ(quiet.request.term_li.size(), 1u);  // sent again although unchanged

  p.write(".yarran/term/en.yml", "~:\n  a: changed\n");
  auto out = p.scan();
  ASSERT_EQ(out.send_li.size(), 1u);
  EXPECT_EQ(out.send_li[0].from, 0u);
  // fr/c.md stays out because only a source language's own glossary requeues its files.
  EXPECT_EQ(rels(out.send_li[0]), (std::vector<std::string>{"a.md", "b.md"}));
}

TEST(Scan, CountsOneResultPerFileAndTarget) {
  {
    Project p("~:\n  en:\n");
    p.write("en/a.md", "text");
    auto out = p.scan();
    ASSERT_EQ(out.send_li.size(), 1u);
    // An empty target list stands for every language except the source, here 45.
    EXPECT_TRUE(out.send_li[0].to_li.empty());
    EXPECT_EQ(out.total, 45u);
    EXPECT_EQ(out.records.src().map().at("a.md").size(), 45u);
    EXPECT_FALSE(out.records.src().map().at("a.md").contains(0));
  }
  {
    // Two rules with the same pairing share one request list.
    Project p("\"*.md\":\n  en: zh ja\n\"*.yml\":\n  en: ja zh\n");
    for (const char* rel : {"en/a.md", "en/b.md", "en/c.yml"}) p.write(rel, "text");
    auto out = p.scan();
    ASSERT_EQ(out.send_li.size(), 1u);
    // Targets compare equal whatever order the rule names them in, so both rules fill one group: 3
    // files times 2 targets gives 6 results.
    EXPECT_EQ(out.send_li[0].to_li, (std::vector<std::uint32_t>{1, 4}));
    EXPECT_EQ(out.send_li[0].files.size(), 3u);
    EXPECT_EQ(out.total, 6u);
  }
}

TEST(Scan, NoRulesStillReadsGlossaries) {
  Project p("");
  p.write("en/a.md", "text");
  p.write(".yarran/term/en.yml", "~:\n  a: b\n");
  auto out = p.scan();
  EXPECT_TRUE(out.send_li.empty());
  EXPECT_EQ(out.total, 0u);
  EXPECT_EQ(out.request.term_li.size(), 1u);
  // Only the glossary's Diff: with no rule, no language folder is asked for.
  EXPECT_EQ(out.records.diffs().size(), 1u);
}

TEST(Scan, FailsOnBrokenProjectFiles) {
  {
    testkit::TempDir dir;
    try {
      scan(dir.path());
      ADD_FAILURE() << "no error without settings";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::MissTranYml);
    }
  }
  {
    Project p("~:\n  en: zh\n");
    p.write(".yarran/src.yml", "a: [\n");
    EXPECT_THROW(p.scan(), yml::Error);
  }
  {
    Project p("~:\n  en: zh\n");
    // Without a source this file is due for deletion, so its survival shows that the glossary
    // failure comes first.
    p.write("zh/orphan.md", "no source");
    ::rmdir((p.path(".yarran/term")).c_str());
    EXPECT_THROW(p.scan(), std::system_error);
    EXPECT_TRUE(p.exists("zh/orphan.md")) << "a failed scan deleted a translation";
  }
}

}  // namespace
}  // namespace yarra
