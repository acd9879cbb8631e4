// Whole runs on projects a team already has: existing translations are
// kept, missing ones are asked for, interruption and write failures lose
// nothing, and no result is written over a source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lib/langs/lang.h"
#include "src/scan_tran.h"
#include "src/source_map.h"
#include "tests/project.h"
#include "tests/service/test_service.h"

namespace yarra {
namespace {

using e2e::expect_success;
using e2e::Project;
using e2e::sent;
using e2e::Translating;
using testing::HasSubstr;
using testing::Not;
using testservice::TestService;
using Kind = testservice::Event::Kind;
using Rels = std::vector<std::string>;
using Langs = std::vector<std::uint32_t>;

using e2e::de;
using e2e::en;
using e2e::ja;
using e2e::zh;

// Every (rel, targets) a request asks for, sorted.
std::vector<std::pair<std::string, Langs>> asked(const proto_tran::Tran& tran) {
  std::vector<std::pair<std::string, Langs>> out;
  for (const auto& li : tran.tran_li) {
    for (const auto& rel_txt : li.rel_txt_li) out.emplace_back(rel_txt.rel, li.to_li);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> leftovers(const Project& project) {
  std::vector<std::string> out;
  for (const auto& rel : e2e::files_below(project.path(".yarran"))) {
    static const std::regex temporary(R"(.*\.tmp\.[0-9]+\.[0-9]+)");
    if (rel == "journal" || std::regex_match(rel, temporary)) out.push_back(rel);
  }
  return out;
}

// The run after one that was stopped or killed while it translated a.md,
// b.md and c.md into zh: the files written are known as yarra's, so no
// hand edit is sent, and the same work is asked for again.
void expect_the_same_work_again(const Project& project, const Translating& after, const char* name) {
  expect_success(project.run(after.base()));
  ASSERT_EQ(after.puts().size(), 1u) << name;
  const proto_tran::Tran again = sent(after.puts()[0]);
  EXPECT_TRUE(again.update_li.empty()) << name;
  EXPECT_EQ(asked(again), (std::vector<std::pair<std::string, Langs>>{{"a.md", {zh}}, {"b.md", {zh}}, {"c.md", {zh}}}))
      << name;
}

TEST(Adoption, FirstRunKeepsExistingTranslationsAndSendsThemAsHandEdits) {
  Translating service;
  Project project("\"*\":\n  en: zh ja\n");
  project.write("en/a.md", "# A\n\nThe first page, long enough to be hashed.\n");
  project.write("en/b.md", "# B\n");
  const std::string human = "# 甲\n\n人工翻译。  \n";
  project.write("zh/a.md", human);
  project.write("zh/old.md", "# 旧\n");

  const testkit::Output got = project.run(service.base(), {{"YARRA_LOG", "info"}});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(project.read("zh/a.md"), human);
  EXPECT_FALSE(project.exists("zh/old.md"));
  EXPECT_THAT(got.out, HasSubstr("deleted zh/old.md (source gone)"));
  EXPECT_THAT(got.out, HasSubstr("adopted zh/a.md"));
  ASSERT_EQ(service.puts().size(), 1u);
  const proto_tran::Tran first = sent(service.puts()[0]);
  EXPECT_EQ(asked(first), (std::vector<std::pair<std::string, Langs>>{{"a.md", {ja}}, {"b.md", {zh, ja}}}));
  ASSERT_EQ(first.update_li.size(), 1u);
  EXPECT_EQ(first.update_li[0].txt_key, txt_key(read_normalised(project.path("en/a.md"))));
  ASSERT_EQ(first.update_li[0].lang_txt_li.size(), 1u);
  EXPECT_EQ(first.update_li[0].lang_txt_li[0].lang, zh);
  EXPECT_EQ(first.update_li[0].lang_txt_li[0].txt, read_normalised(project.path("zh/a.md")));
  EXPECT_TRUE(project.exists("ja/a.md"));

  expect_success(project.run(service.base()));
  EXPECT_EQ(service.puts().size(), 1u);

  // From now on the adopted file follows its source like any translation.
  project.write("en/a.md", "# A\n\nThe first page, edited.\n");
  expect_success(project.run(service.base()));
  ASSERT_EQ(service.puts().size(), 2u);
  EXPECT_EQ(asked(sent(service.puts()[1])), (std::vector<std::pair<std::string, Langs>>{{"a.md", {zh, ja}}}));
  EXPECT_NE(project.read("zh/a.md"), human);
}

TEST(Regeneration, MissingTranslationsAreAskedForJustTheirLanguages) {
  struct Case {
    const char* name;
    std::function<void(Project&)> change;
    std::vector<std::pair<std::string, Langs>> asked;
  };
  const Case cases[] = {
      {"one translation deleted", [](Project& p) { p.remove("zh/a.md"); }, {{"a.md", {zh}}}},
      {"a language folder deleted",
       [](Project& p) { std::filesystem::remove_all(p.path("ja")); },
       {{"a.md", {ja}}, {"b.md", {ja}}}},
      {"a language added",
       [](Project& p) { p.write(".yarran/tran.yml", "\"*\":\n  en: zh ja de\n"); },
       {{"a.md", {de}}, {"b.md", {de}}}},
  };
  for (const auto& c : cases) {
    Translating service;
    Project project("\"*\":\n  en: zh ja\n");
    project.write("en/a.md", "# A\n\nThe first page, long enough to be hashed.\n");
    project.write("en/b.md", "# B\n");
    expect_success(project.run(service.base()));
    c.change(project);
    expect_success(project.run(service.base()));
    ASSERT_EQ(service.puts().size(), 2u) << c.name;
    const proto_tran::Tran again = sent(service.puts()[1]);
    EXPECT_EQ(asked(again), c.asked) << c.name;
    EXPECT_TRUE(again.update_li.empty()) << c.name;
    for (const auto& [rel, langs] : c.asked) {
      for (std::uint32_t lang : langs) EXPECT_TRUE(project.exists(fsio::join(langs::k_lang_li[lang], rel))) << c.name;
    }
    expect_success(project.run(service.base()));
    EXPECT_EQ(service.puts().size(), 2u) << c.name;
  }
}

// A run stopped mid-stream, then run again: the files it wrote are known
// as yarra's, and the same work is sent again. Wherever the signal lands,
// the run stops at once: while it reads a connection, while it waits to
// reconnect to a service that drops every connection, or while it waits
// for the answer to an upgrade.
TEST(Interruption, StoppedStreamInventsNoHandEdits) {
  using namespace std::chrono_literals;
  enum class Where { Reading, Pausing, Connecting };
  struct Case {
    const char* name;
    int signal;
    int status;
    Where where;
  };
  const Case cases[] = {
      {"SIGINT", SIGINT, 130, Where::Reading},
      {"SIGTERM", SIGTERM, 143, Where::Reading},
      {"SIGKILL", SIGKILL, 137, Where::Reading},
      {"SIGINT while waiting to reconnect", SIGINT, 130, Where::Pausing},
      {"SIGTERM while waiting to reconnect", SIGTERM, 143, Where::Pausing},
      {"SIGINT while connecting", SIGINT, 130, Where::Connecting},
  };
  for (const Case& c : cases) {
    Project project("\"*\":\n  en: zh\n");
    for (const char* rel : {"en/a.md", "en/b.md", "en/c.md"}) project.write(rel, std::string("# ") + rel + "\n");
    TestService service;
    service.answer({200, "tok"});
    // Two results, then the service holds the stream open; or drops it and
    // the seven connections after it, the last of which the run follows
    // with its longest pause, 2 s; or drops it and holds the next upgrade.
    std::vector<testservice::Event> events{testservice::result({1, 0, "a.md", zh, "A"}),
                                           testservice::result({2, 0, "b.md", zh, "B"})};
    const std::size_t connections = c.where == Where::Pausing ? 8 : 1;
    if (c.where != Where::Reading) events.resize(events.size() + connections, testservice::event(Kind::Drop));
    if (c.where == Where::Connecting) events.push_back(testservice::event(Kind::Hold));
    service.script(events);
    std::atomic<int> pid{0};
    testkit::Output got;
    std::thread run([&] { got = project.run(service.base(), {}, [&](int child) { pid = child; }); });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto reached = [&] {
      const testservice::Record record = service.record();
      return record.acks.size() == 2 && record.upgrades.size() == connections &&
             record.held == (c.where == Where::Connecting ? 1u : 0u);
    };
    while (!reached() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(reached()) << c.name;
    // The last connection is dropped as soon as it is made: let the run
    // notice and start its pause.
    if (c.where == Where::Pausing) std::this_thread::sleep_for(100ms);
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(pid, c.signal);
    run.join();
    EXPECT_EQ(got.status, c.status) << c.name << got.err;
    if (c.signal != SIGKILL) {
      EXPECT_EQ(got.err, "Interrupted: the translations written so far are recorded; run yarra again to finish.\n")
          << c.name;
    }
    if (c.where != Where::Reading) {
      // Waiting out the pause would take 1.9 s more, and the upgrade is
      // never answered.
      EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1500ms) << c.name;
      EXPECT_EQ(service.record().upgrades.size(), connections) << c.name;
    }
    EXPECT_EQ(project.read("zh/a.md"), "A");
    EXPECT_EQ(project.read("zh/b.md"), "B");
    if (c.signal != SIGKILL) {
      EXPECT_EQ(leftovers(project), Rels{}) << c.name;
    } else {
      // A dry run leaves the journal the kill left, yet plans as the next
      // run will: the files written are yarra's, not translations to adopt.
      const std::string journal = project.read(".yarran/journal");
      testkit::RunOptions opt;
      opt.env["YARRAN_API"] = "http://127.0.0.1:1/";
      const testkit::Output plan = testkit::run({testkit::yarra_bin(), "-w", project.root, "--dry-run"}, opt);
      EXPECT_EQ(plan.status, 0) << plan.err;
      EXPECT_THAT(plan.out, HasSubstr("Total: 3 to translate (3 results), 0 hand edits, 0 adopted"));
      EXPECT_EQ(project.read(".yarran/journal"), journal);
    }

    Translating after;
    expect_the_same_work_again(project, after, c.name);
    EXPECT_EQ(leftovers(project), Rels{}) << c.name;
    EXPECT_NO_THROW(SourceMap::load(project.path(".yarran/src.yml"))) << c.name;
  }
}

// A run killed between writing a translation and journaling it, or
// between announcing it and writing it. A file size limit ends the run
// with SIGXFSZ at exactly that write, as a kill -9 there would: just below
// the journal's size after the last line (measured on a twin project
// killed once everything was acknowledged), or just below the last text's
// size. The next run finds no hand edit and asks for the same work again.
TEST(Interruption, KillBeforeTheJournalCatchesUpInventsNoHandEdits) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::vector<proto_tran::TranResult> results;
    bool last_write_fails;  // the limit falls inside the last text instead
    const char* last_rel;
  };
  const std::string big(32 << 10, 'b');
  const Case cases[] = {
      {"an existing translation rewritten last",
       {{1, 0, "a.md", zh, "A2"}, {2, 0, "c.md", zh, "C2"}, {3, 0, "b.md", zh, "B2"}},
       false,
       "b.md"},
      {"a new translation written last",
       {{1, 0, "a.md", zh, "A2"}, {2, 0, "b.md", zh, "B2"}, {3, 0, "c.md", zh, "C2"}},
       false,
       "c.md"},
      {"a file written twice, the second time last",
       {{1, 0, "a.md", zh, "A2"}, {2, 0, "b.md", zh, "B2"}, {3, 0, "c.md", zh, "C2"}, {4, 0, "a.md", zh, "A3"}},
       false,
       "a.md"},
      {"announced, then killed as it writes",
       {{1, 0, "a.md", zh, "A2"}, {2, 0, "c.md", zh, "C2"}, {3, 0, "b.md", zh, big}},
       true,
       "b.md"},
  };
  // Translated once, then every source changed or new.
  auto prepare = [](Project& project) {
    project.write("en/a.md", "# A\n");
    project.write("en/b.md", "# B\n");
    Translating first;
    expect_success(project.run(first.base()));
    project.write("en/a.md", "# A, edited\n");
    project.write("en/b.md", "# B, edited\n");
    project.write("en/c.md", "# C\n");
  };
  for (const Case& c : cases) {
    std::vector<testservice::Event> events;
    for (const auto& result : c.results) events.push_back(testservice::result(result));
    std::uint64_t limit = big.size() - 1;
    if (!c.last_write_fails) {
      Project twin(e2e::en_to_zh);
      prepare(twin);
      TestService service;
      service.answer({200, "tok"});
      service.script(events);
      std::atomic<int> pid{0};
      std::thread run([&] { twin.run(service.base(), {}, [&](int child) { pid = child; }); });
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (service.record().acks.size() < c.results.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
      ::kill(pid, SIGKILL);
      run.join();
      ASSERT_EQ(service.record().acks.size(), c.results.size()) << c.name;
      limit = twin.read(".yarran/journal").size() - 1;
    }

    Project project(e2e::en_to_zh);
    prepare(project);
    const std::string rel = fsio::join("zh", c.last_rel);
    const std::string before = c.last_write_fails ? project.read(rel) : "";
    TestService service;
    service.answer({200, "tok"});
    service.script(events);
    testkit::RunOptions opt;
    opt.file_size_limit = limit;
    opt.timeout_sec = 30;  // a limit that is never reached leaves the run waiting
    const testkit::Output killed = project.run_with(service.base(), {}, opt);
    ASSERT_EQ(killed.status, 128 + SIGXFSZ) << c.name << killed.err;
    const std::string last = c.last_write_fails ? before : c.results.back().txt;
    EXPECT_EQ(project.read(rel), last) << c.name;
    if (!c.last_write_fails) {
      EXPECT_EQ(project.read(".yarran/journal").size(), limit) << c.name;
    }

    Translating after;
    expect_the_same_work_again(project, after, c.name);
    expect_success(project.run(after.base()));
    EXPECT_EQ(after.puts().size(), 1u) << c.name;
  }
}

// A journal cut inside its last line by the kill is read up to there.
TEST(Interruption, TornJournalLineIsHarmless) {
  Translating service;
  Project project("\"*\":\n  en: zh\n");
  project.write("en/a.md", "# A\n");
  expect_success(project.run(service.base()));
  project.write(".yarran/journal", "1\tYS5tZA\t12");
  expect_success(project.run(service.base()));
  EXPECT_EQ(service.puts().size(), 1u);
  EXPECT_EQ(leftovers(project), Rels{});
}

// A save killed between its writes leaves its temporary files behind.
TEST(Interruption, StaleTemporaryFilesAreRemoved) {
  Translating service;
  Project project("\"*\":\n  en: zh\n");
  project.write("en/a.md", "# A\n");
  expect_success(project.run(service.base()));
  const std::string gone_pid = "2147483646";
  project.write(".yarran/src.yml.tmp." + gone_pid + ".0", "---\n");
  project.write(".yarran/hash/lang/zh.yml.tmp." + gone_pid + ".3", "");
  project.write(".yarran/notes.tmp.txt", "kept: not one of ours");
  expect_success(project.run(service.base()));
  EXPECT_EQ(leftovers(project), Rels{});
  EXPECT_TRUE(project.exists(".yarran/notes.tmp.txt"));
}

TEST(WriteFailure, UnwritableTranslationFailsTheRunAndIsSentAgain) {
  Translating service;
  Project project("\"*\":\n  en: zh\n");
  project.write("en/a.md", "# A\n");
  project.write("en/b.md", "# B\n");
  // A directory where the translation goes: no write can succeed, also as root.
  std::filesystem::create_directories(project.path("zh/a.md"));
  const testkit::Output got = project.run(service.base());
  EXPECT_EQ(got.status, 1);
  EXPECT_THAT(got.err, HasSubstr("Error: 1 translations could not be written"));
  EXPECT_EQ(project.read("zh/b.md").empty(), false);

  std::filesystem::remove(project.path("zh/a.md"));
  expect_success(project.run(service.base()));
  ASSERT_EQ(service.puts().size(), 2u);
  EXPECT_EQ(asked(sent(service.puts()[1])), (std::vector<std::pair<std::string, Langs>>{{"a.md", {zh}}}));
  EXPECT_TRUE(project.exists("zh/a.md"));
}

TEST(SourceOverwrite, PairListingItsOwnLanguageNeverWritesOverASource) {
  Translating service;
  Project project("\"*\":\n  en: en zh\n");
  const std::string source = "# A\n\nThe source, never to be overwritten.\n";
  project.write("en/a.md", source);
  const testkit::Output got = project.run(service.base());
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_THAT(got.err, HasSubstr(".yarran/tran.yml *: en lists en"));
  EXPECT_EQ(project.read("en/a.md"), source);
  EXPECT_TRUE(project.exists("zh/a.md"));
  ASSERT_EQ(service.puts().size(), 1u);
  EXPECT_EQ(sent(service.puts()[0]).tran_li.at(0).to_li, (Langs{en, zh}));

  EXPECT_EQ(project.run(service.base()).status, 0);
  EXPECT_EQ(service.puts().size(), 1u);
  EXPECT_EQ(project.read("en/a.md"), source);
}

}  // namespace
}  // namespace yarra
