// What yarra says it will do and did: --dry-run and --check change nothing
// and contact no service; a run reports its deletions, adoptions, failures
// and totals; errors say what to do.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/project.h"
#include "tests/service/test_service.h"

namespace yarra {
namespace {

using e2e::Project;
using e2e::Stamp;
using e2e::Translating;
using testing::HasSubstr;
using testing::Not;
using testservice::TestService;

using e2e::zh;

TEST(Plan, DryRunAndCheckShowTheWorkAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(Project&)> change;
    std::string line;       // expected in the text plan
    std::string json_list;  // the pair's list that holds one entry ("" for none)
    int check;
  };
  const Case cases[] = {
      {"nothing to do", [](Project&) {}, "en → zh (*): up to date, 2 kept", "", 0},
      {"touched source",
       [](Project& p) {
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
         ::utimensat(AT_FDCWD, p.path("en/a.md").c_str(), times, 0);
       },
       "up to date, 2 kept", "", 0},
      {"new source", [](Project& p) { p.write("en/c.md", "# C\n"); }, "translate  en/c.md  → zh  (new)", "translate",
       3},
      {"edited source", [](Project& p) { p.write("en/a.md", "# A, edited\n"); }, "translate  en/a.md  → zh  (changed)",
       "translate", 3},
      {"hand edit", [](Project& p) { p.write("zh/a.md", "fixed by hand\n"); }, "hand edit  zh/a.md", "hand_edits", 3},
      {"deleted source", [](Project& p) { p.remove("en/b.md"); }, "delete     zh/b.md  (source gone)", "delete", 3},
      {"missing translation", [](Project& p) { p.remove("zh/b.md"); },
       "translate  en/b.md  → zh  (translation missing)", "translate", 3},
      {"adopted translation",
       [](Project& p) {
         p.write("en/c.md", "# C\n");
         p.write("zh/c.md", "# 丙\n");
       },
       "adopt      zh/c.md", "adopt", 3},
      {"glossary changed", [](Project& p) { p.write(".yarran/term/en.yml", "~:\n  page: 页\n"); },
       "translate  en/a.md  → zh  (glossary changed)", "", 3},
  };
  for (const auto& c : cases) {
    Translating service;
    Project project("\"*\":\n  en: zh\n");
    project.write("en/a.md", "# A\n\nThe first page, long enough to be hashed.\n");
    project.write("en/b.md", "# B\n");
    ASSERT_EQ(project.run(service.base()).status, 0);
    c.change(project);
    TestService untouched;
    const auto before = project.files();

    const testkit::Output text = project.run_with(untouched.base(), {"--dry-run"});
    EXPECT_EQ(text.status, 0) << c.name << text.err;
    EXPECT_THAT(text.out, HasSubstr(c.line)) << c.name;
    EXPECT_THAT(text.out, HasSubstr("\nTotal: ")) << c.name;

    const testkit::Output json = project.run_with(untouched.base(), {"-n", "--json"});
    EXPECT_EQ(json.status, 0) << c.name << json.err;
    const auto doc = nlohmann::json::parse(json.out);
    ASSERT_EQ(doc.at("pairs").size(), 1u) << c.name;
    if (!c.json_list.empty()) {
      EXPECT_EQ(doc["pairs"][0].at(c.json_list).size(), 1u) << c.name;
    }
    EXPECT_EQ(doc.at("up_to_date"), c.check == 0) << c.name;

    const testkit::Output check = project.run_with(untouched.base(), {"--check"});
    EXPECT_EQ(check.status, c.check) << c.name << check.err;

    EXPECT_EQ(project.files(), before) << c.name;
    EXPECT_TRUE(untouched.record().puts.empty()) << c.name;
    EXPECT_TRUE(untouched.record().upgrades.empty()) << c.name;
    EXPECT_EQ(service.puts().size(), 1u) << c.name;
  }
}

TEST(Plan, JsonNeedsDryRun) {
  Project project("\"*\":\n  en: zh\n");
  const testkit::Output got = project.run_with("http://127.0.0.1:1/", {"--json"});
  EXPECT_EQ(got.status, 2);
  EXPECT_THAT(got.err, HasSubstr("--json requires --dry-run"));
}

TEST(RunReport, LogsDeletionsAdoptionsFailuresAndTotals) {
  Project project("\"*\":\n  en: zh\n");
  project.write("en/a.md", "# A\n");
  project.write("en/b.md", "# B\n");
  project.write("zh/a.md", "# 甲\n");
  project.write("zh/old.md", "# 旧\n");
  TestService service;
  service.answer({200, "tok"});
  service.script(
      {testservice::result({1, 1, "b.md", zh, "model overloaded"}), testservice::event(testservice::Event::Kind::End)});

  const testkit::Output quiet = project.run(service.base());
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_THAT(quiet.out, HasSubstr("translating b.md into zh failed: model overloaded"));
  EXPECT_THAT(quiet.out, Not(HasSubstr("deleted")));

  project.write("zh/older.md", "# 更旧\n");
  project.write("en/c.md", "# C\n");
  project.write("zh/c.md", "# 丙\n");
  service.script(
      {testservice::result({2, 1, "b.md", zh, "model overloaded"}), testservice::event(testservice::Event::Kind::End)});
  const testkit::Output info = project.run(service.base(), {{"YARRA_LOG", "info"}});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_THAT(info.out, HasSubstr("deleted zh/older.md (source gone)"));
  EXPECT_THAT(info.out, HasSubstr("adopted zh/c.md as the translation of en/c.md"));
  EXPECT_THAT(info.out, HasSubstr("translating b.md into zh failed: model overloaded"));
  EXPECT_THAT(info.out, HasSubstr("0 written, 1 failed, 0 not written, 1 deleted, 1 adopted, 0 hand edits sent"));
}

TEST(Advice, ErrorsSayWhatToDo) {
  struct Case {
    const char* name;
    const char* api;
    bool term_dir;
    std::string first_line;
    std::string advice;
  };
  const Case cases[] = {
      {"unreachable", "http://user:secret@127.0.0.1:1/", true, "Error: Couldn't connect to server",
       "The translation service address is \"http://127.0.0.1:1/\", from YARRAN_API."},
      {"no trailing slash", "http://127.0.0.1:1", true, "Error: ", "It must end with a slash"},
      {"no glossary folder", "http://127.0.0.1:1/", false, "Error: open directory ",
       "The glossary folder .yarran/term must exist; it may be empty."},
  };
  for (const auto& c : cases) {
    Project project("\"*\":\n  en: zh\n");
    project.write("en/a.md", "# A\n");
    if (!c.term_dir) std::filesystem::remove(project.path(".yarran/term"));
    const testkit::Output got = project.run(c.api);
    EXPECT_EQ(got.status, 1) << c.name;
    EXPECT_EQ(got.err.rfind(c.first_line, 0), 0u) << c.name << got.err;
    EXPECT_THAT(got.err, HasSubstr(c.advice)) << c.name;
    EXPECT_THAT(got.err, Not(HasSubstr("secret"))) << c.name;
  }
}

}  // namespace
}  // namespace yarra
