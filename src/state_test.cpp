/*
 * Runs LangStates against real temporary trees and checks which files come out changed or
 * unchanged, the order its Diffs are kept in, and what is logged when a comparison fails.
 * Languages are given by number: 0 is en, 1 zh, 4 ja and 13 zh-TW, as the cache names show. A
 * state is computed once per LangStates, so a test that needs a second look at the disk builds
 * another instance over the same hash directory, after saving a Diff there when a cache is wanted.
 */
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

// Tests with several files in one list compare through this, so they don't depend on the order the
// files are listed in.
List sorted(List list) {
  std::sort(list.begin(), list.end());
  return list;
}

TEST(IsMdYml, ExtensionAfterTheLastDot) {
  // The dot that counts is the last one: in ".x.md" it is at index 2, not 0, so the name has an
  // extension.
  for (const char* name : {"a.md", "b.yml", ".x.md", "a..md", "x.tar.yml", "a.b.md", "a.mdx"})
    EXPECT_TRUE(is_md_yml(name)) << name;
  // The match is case-sensitive; "md" has no dot at all and "a." has an empty extension.
  for (const char* name : {".md", ".yml", "a.MD", "a.Yml", "a.yaml", "a.MDX", "README", "md", "a.", "a.md.txt", ""})
    EXPECT_FALSE(is_md_yml(name)) << name;
}

// The parents are made first because mkfifo creates only the last component. A failed ASSERT
// returns from this helper alone; the calling test goes on.
void make_fifo(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << path;
}

// A project with its hash directory.
struct HashedProject {
  // Declaration order matters: hash_dir is built from dir, and get from both. Destruction runs
  // backwards, so get waits for its background work while dir still exists.
  TempDir dir;
  std::string hash_dir = dir / ".yarran/hash/lang";
  LangStates get{dir.path(), {}, hash_dir};
};

// The cache file of each language's Diff, in diffs() order.
std::vector<std::string> diff_paths(const LangStates& get) {
  std::vector<std::string> paths;
  for (const auto& diff : get.diffs()) paths.push_back(diff.path);
  return paths;
}

TEST(LangStates, MissingDirectoryGivesEmptyStateAndKeepsItsDiff) {
  HashedProject p;
  State* state = p.get.get(13);  // zh-TW
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->changed.empty());
  EXPECT_TRUE(state->unchanged.empty());
  EXPECT_EQ(diff_paths(p.get), (std::vector<std::string>{p.hash_dir + "/zh-TW.yml"}));
  // The very element of diffs() is returned, not a copy.
  EXPECT_EQ(p.get.diff_of(13), &p.get.diffs()[0]);
}

TEST(LangStates, KeepsOnlyMarkdownAndYamlFiles) {
  HashedProject p;
  for (const char* rel :
       {"en/a.md", "en/b.yml", "en/c.txt", "en/.hidden.md", "en/d.MD", "en/sub/e.md", "en/.git/f.md", "zh/g.md"})
    p.dir.write(rel, "x");
  State* state = p.get.get(0);
  ASSERT_NE(state, nullptr);
  // .hidden.md and .git would pass is_lang_entry(), so it is the walk itself that leaves out dot
  // names. d.MD fails on case, and zh/g.md lies in another language's folder.
  EXPECT_EQ(sorted(state->changed), (List{"a.md", "b.yml", "sub/e.md"}));
  EXPECT_TRUE(state->unchanged.empty());
}

TEST(LangStates, ComputesEachLanguageOnceAndInOrder) {
  HashedProject p;
  p.dir.write("en/a.md", "a");
  State* en = p.get.get(0);
  State* zh = p.get.get(1);
  // Written after en was computed: the later get(0) must return the stored state, without b.md.
  p.dir.write("en/b.md", "b");
  EXPECT_EQ(p.get.get(0), en);
  EXPECT_EQ(p.get.get(1), zh);
  EXPECT_EQ(en->changed, (List{"a.md"}));
  EXPECT_EQ(diff_paths(p.get), (std::vector<std::string>{p.hash_dir + "/en.yml", p.hash_dir + "/zh.yml"}));
  EXPECT_EQ(p.get.diff_of(1), &p.get.diffs()[1]);

  // The records put the glossary's Diff before the languages'.
  const std::string term = p.dir / ".yarran/hash/term.yml";
  // This clears the states too, so en and zh must not be used from here on.
  RunRecords records = p.get.take_records(change::Diff{{}, {}, term}, {});
  std::vector<std::string> saved;
  for (const auto& diff : records.diffs()) saved.push_back(diff.path);
  EXPECT_EQ(saved, (std::vector<std::string>{term, p.hash_dir + "/en.yml", p.hash_dir + "/zh.yml"}));
  EXPECT_TRUE(p.get.diffs().empty());
}

TEST(LangStates, SavedCacheMakesFilesUnchangedNextRun) {
  HashedProject p;
  p.dir.write("en/a.md", "a");
  p.dir.write("en/b.md", "b");
  ASSERT_NE(p.get.get(0), nullptr);
  p.get.diffs()[0].save();
  p.dir.write("en/b.md", "bb");
  // A fresh instance, since p.get would answer with the state it already holds.
  LangStates next(p.dir.path(), {}, p.hash_dir);
  State* state = next.get(0);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->changed, (List{"b.md"}));
  EXPECT_EQ(state->unchanged, (List{"a.md"}));
}

// The lines logged by yarra::state while it lives.
class LogCapture {
 public:
  // The logger is shared, so the sink is added to it here and must be taken off again before out_,
  // which it writes to, is destroyed.
  LogCapture() : log_(loginit::get("yarra::state")) {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_st>(out_);
    // The level comes first, which is why the tests look for "error " at position 0.
    sink_->set_pattern("%l %v");
    log_->sinks().push_back(sink_);
  }
  ~LogCapture() { std::erase(log_->sinks(), sink_); }
  // Empties the buffer, so each call returns only what was logged since the one before.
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
  HashedProject p;
  // A cache that is no regular file cannot be read.
  p.dir.write("en/ok.md", "x");
  p.dir.write("en/b.md", "x");
  make_fifo(p.hash_dir + "/en.yml");
  LogCapture capture;
  EXPECT_EQ(p.get.get(0), nullptr);
  std::string logged = capture.take();
  EXPECT_EQ(logged.rfind("error ", 0), 0u) << logged;
  EXPECT_NE(logged.find("en.yml: not a regular file"), std::string::npos) << logged;
  // Reading the old cache to keep it fails as well, but get() swallows that second exception, so
  // one line is logged, not two.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
  // Its cache is kept as it was: none, here.
  EXPECT_TRUE(p.get.diffs().empty());
  EXPECT_EQ(p.get.diff_of(0), nullptr);

  // A failure stores no state, so this call compares again and logs again.
  EXPECT_EQ(p.get.get(0), nullptr);
  EXPECT_NE(capture.take(), "");

  std::filesystem::remove(p.hash_dir + "/en.yml");
  State* state = p.get.get(0);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(sorted(state->changed), (List{"b.md", "ok.md"}));
  EXPECT_EQ(capture.take(), "");
  EXPECT_EQ(diff_paths(p.get), (std::vector<std::string>{p.hash_dir + "/en.yml"}));
}

TEST(LangStates, PrefetchedStatesComeInTheOrderAskedFor) {
  HashedProject p;
  for (const char* rel : {"en/a.md", "en/sub/b.yml", "zh/a.md", "ja/c.md"}) p.dir.write(rel, rel);
  // Never prefetches; its en state is the reference for the prefetched one.
  LangStates lazy(p.dir.path(), {}, p.hash_dir);
  // ja has a small cache, so it is left to get(); en and zh, without one,
  // are computed in the background.
  {
    LangStates before(p.dir.path(), {}, p.hash_dir);
    ASSERT_NE(before.get(4), nullptr);
    before.diffs()[0].save();
  }
  // Language 7 has no directory here, so no task is started for it. With two tasks the workers are
  // halved: 8 would give each 4 threads.
  p.get.prefetch({0, 1, 4, 7});
  // Asked for before en, so ja's Diff takes index 0 although en stands first in the prefetch list.
  State* ja = p.get.get(4);
  State* en = p.get.get(0);
  ASSERT_NE(ja, nullptr);
  ASSERT_NE(en, nullptr);
  EXPECT_EQ(p.get.get(4), ja);
  EXPECT_EQ(sorted(en->changed), sorted(lazy.get(0)->changed));
  EXPECT_EQ(ja->unchanged, (List{"c.md"}));
  // zh and the language without a directory were never asked for.
  EXPECT_EQ(diff_paths(p.get), (std::vector<std::string>{p.hash_dir + "/ja.yml", p.hash_dir + "/en.yml"}));
  EXPECT_EQ(p.get.diff_of(0), &p.get.diffs()[1]);
  EXPECT_EQ(p.get.diff_of(1), nullptr);
}

TEST(LangStates, PrefetchedFailureIsLoggedWhenAskedForAndTriedAgain) {
  HashedProject p;
  p.dir.write("en/ok.md", "x");
  p.dir.write("en/b.md", "x");
  make_fifo(p.hash_dir + "/en.yml");
  p.dir.write("zh/a.md", "x");
  LogCapture capture;
  p.get.prefetch({0, 1});
  ASSERT_NE(p.get.get(1), nullptr);
  // en comes first in the list, yet its failure must stay silent until get(0).
  EXPECT_EQ(capture.take(), "");

  EXPECT_EQ(p.get.get(0), nullptr);
  std::string logged = capture.take();
  EXPECT_EQ(logged.rfind("error ", 0), 0u) << logged;
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
  EXPECT_EQ(diff_paths(p.get), (std::vector<std::string>{p.hash_dir + "/zh.yml"}));

  std::filesystem::remove(p.hash_dir + "/en.yml");
  State* state = p.get.get(0);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(sorted(state->changed), (List{"b.md", "ok.md"}));
  EXPECT_EQ(capture.take(), "");
  // en's Diff is appended only on success, hence after zh's.
  EXPECT_EQ(diff_paths(p.get), (std::vector<std::string>{p.hash_dir + "/zh.yml", p.hash_dir + "/en.yml"}));
}

}  // namespace
}  // namespace yarra
