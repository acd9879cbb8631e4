#include "src/state.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "lib/loginit/loginit.h"
#include "tests/testkit/testkit.h"

namespace yarra {
namespace {

using testkit::TempDir;
using List = std::vector<std::string_view>;

List sorted(List list) {
  std::sort(list.begin(), list.end());
  return list;
}

TEST(IsMdYml, ExtensionAfterTheLastDot) {
  for (const char* name : {"a.md", "b.yml", ".x.md", "a..md", "x.tar.yml", "a.b.md", "a.mdx"})
    EXPECT_TRUE(is_md_yml(name)) << name;
  for (const char* name : {".md", ".yml", "a.MD", "a.Yml", "a.yaml", "a.MDX", "README", "md", "a.", "a.md.txt", ""})
    EXPECT_FALSE(is_md_yml(name)) << name;
}

void make_fifo(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << path;
}

// A project with its hash directory; the LangStates starts with one Diff standing
// for the glossary's, as the project scan sets it up.
struct Project {
  TempDir dir;
  std::string hash_dir = dir / ".yarran/hash/lang";
  LangStates get{hash_dir, {change::Diff{{}, {}, dir / ".yarran/hash/term.yml"}}, dir.path()};
};

TEST(LangStates, MissingDirectoryGivesEmptyStateAndKeepsItsDiff) {
  Project p;
  State* state = p.get.get(13);  // zh-TW
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->changed.empty());
  EXPECT_TRUE(state->unchanged.empty());
  ASSERT_EQ(p.get.diff_li.size(), 2u);
  EXPECT_EQ(p.get.diff_li[1].path, p.hash_dir + "/zh-TW.yml");
  EXPECT_EQ(p.get.lang_diff, (std::map<std::uint32_t, std::size_t>{{13, 1}}));
}

TEST(LangStates, KeepsOnlyMarkdownAndYamlFiles) {
  Project p;
  for (const char* rel :
       {"en/a.md", "en/b.yml", "en/c.txt", "en/.hidden.md", "en/d.MD", "en/sub/e.md", "en/.git/f.md", "zh/g.md"})
    p.dir.write(rel, "x");
  State* state = p.get.get(0);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(sorted(state->changed), (List{"a.md", "b.yml", "sub/e.md"}));
  EXPECT_TRUE(state->unchanged.empty());
}

TEST(LangStates, ComputesEachLanguageOnceAndInOrder) {
  Project p;
  p.dir.write("en/a.md", "a");
  State* en = p.get.get(0);
  State* zh = p.get.get(1);
  p.dir.write("en/b.md", "b");
  EXPECT_EQ(p.get.get(0), en);
  EXPECT_EQ(p.get.get(1), zh);
  EXPECT_EQ(en->changed, (List{"a.md"}));
  ASSERT_EQ(p.get.diff_li.size(), 3u);
  EXPECT_EQ(p.get.lang_diff, (std::map<std::uint32_t, std::size_t>{{0, 1}, {1, 2}}));
  EXPECT_EQ(p.get.diff_li[1].path, p.hash_dir + "/en.yml");
  EXPECT_EQ(p.get.diff_li[2].path, p.hash_dir + "/zh.yml");
}

TEST(LangStates, SavedCacheMakesFilesUnchangedNextRun) {
  Project p;
  p.dir.write("en/a.md", "a");
  p.dir.write("en/b.md", "b");
  ASSERT_NE(p.get.get(0), nullptr);
  p.get.diff_li[1].save();
  p.dir.write("en/b.md", "bb");
  LangStates next(p.hash_dir, {}, p.dir.path());
  State* state = next.get(0);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->changed, (List{"b.md"}));
  EXPECT_EQ(state->unchanged, (List{"a.md"}));
}

// The lines logged by yarra::state while it lives.
class LogCapture {
 public:
  LogCapture() : log_(loginit::get("yarra::state")) {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_st>(out_);
    sink_->set_pattern("%l %v");
    log_->sinks().push_back(sink_);
  }
  ~LogCapture() { std::erase(log_->sinks(), sink_); }
  std::string take() {
    std::string txt = out_.str();
    out_.str("");
    return txt;
  }

 private:
  std::shared_ptr<spdlog::logger> log_;
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

TEST(LangStates, FailedComparisonLogsAndIsTriedAgain) {
  Project p;
  // A cache that is no regular file cannot be read.
  p.dir.write("en/ok.md", "x");
  p.dir.write("en/b.md", "x");
  make_fifo(p.hash_dir + "/en.yml");
  LogCapture capture;
  EXPECT_EQ(p.get.get(0), nullptr);
  std::string logged = capture.take();
  EXPECT_EQ(logged.rfind("error ", 0), 0u) << logged;
  EXPECT_NE(logged.find("en.yml: not a regular file"), std::string::npos) << logged;
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
  EXPECT_EQ(p.get.diff_li.size(), 1u);
  EXPECT_TRUE(p.get.state_map.empty());
  EXPECT_TRUE(p.get.lang_diff.empty());

  EXPECT_EQ(p.get.get(0), nullptr);
  EXPECT_NE(capture.take(), "");

  std::filesystem::remove(p.hash_dir + "/en.yml");
  State* state = p.get.get(0);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(sorted(state->changed), (List{"b.md", "ok.md"}));
  EXPECT_EQ(capture.take(), "");
  EXPECT_EQ(p.get.lang_diff, (std::map<std::uint32_t, std::size_t>{{0, 1}}));
}

TEST(LangStates, PrefetchedStatesComeInTheOrderAskedFor) {
  Project p;
  for (const char* rel : {"en/a.md", "en/sub/b.yml", "zh/a.md", "ja/c.md"}) p.dir.write(rel, rel);
  LangStates lazy(p.hash_dir, {}, p.dir.path());
  p.get.prefetch({0, 1, 4, 7});
  State* ja = p.get.get(4);
  State* en = p.get.get(0);
  ASSERT_NE(ja, nullptr);
  ASSERT_NE(en, nullptr);
  EXPECT_EQ(p.get.get(4), ja);
  EXPECT_EQ(sorted(en->changed), sorted(lazy.get(0)->changed));
  EXPECT_EQ(ja->changed, (List{"c.md"}));
  // zh and the language without a directory were never asked for.
  ASSERT_EQ(p.get.diff_li.size(), 3u);
  EXPECT_EQ(p.get.diff_li[1].path, p.hash_dir + "/ja.yml");
  EXPECT_EQ(p.get.diff_li[2].path, p.hash_dir + "/en.yml");
  EXPECT_EQ(p.get.lang_diff, (std::map<std::uint32_t, std::size_t>{{0, 2}, {4, 1}}));
  EXPECT_EQ(p.get.state_map.size(), 2u);
}

TEST(LangStates, PrefetchedFailureIsLoggedWhenAskedForAndTriedAgain) {
  Project p;
  p.dir.write("en/ok.md", "x");
  p.dir.write("en/b.md", "x");
  make_fifo(p.hash_dir + "/en.yml");
  p.dir.write("zh/a.md", "x");
  LogCapture capture;
  p.get.prefetch({0, 1});
  ASSERT_NE(p.get.get(1), nullptr);
  EXPECT_EQ(capture.take(), "");

  EXPECT_EQ(p.get.get(0), nullptr);
  std::string logged = capture.take();
  EXPECT_EQ(logged.rfind("error ", 0), 0u) << logged;
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
  EXPECT_EQ(p.get.lang_diff, (std::map<std::uint32_t, std::size_t>{{1, 1}}));

  std::filesystem::remove(p.hash_dir + "/en.yml");
  State* state = p.get.get(0);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(sorted(state->changed), (List{"b.md", "ok.md"}));
  EXPECT_EQ(capture.take(), "");
  EXPECT_EQ(p.get.lang_diff, (std::map<std::uint32_t, std::size_t>{{0, 2}, {1, 1}}));
}

}  // namespace
}  // namespace yarra
