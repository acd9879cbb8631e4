// Whole runs of the built binary against a service on 127.0.0.1, in
// temporary projects: what is sent, what is written, what is recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/scan_tran.h"
#include "src/source_map.h"
#include "tests/project.h"
#include "tests/service/test_service.h"

namespace yarra {
namespace {

using e2e::Project;
using e2e::rels;
using e2e::sent;
using e2e::Translating;
using proto_tran::TranResult;
using testing::HasSubstr;
using testservice::TestService;
using Kind = testservice::Event::Kind;

using e2e::en;
using e2e::ja;
using e2e::zh;

const char* const en_to_zh_ja = "\"*\":\n  en: zh ja\n";
using e2e::en_to_zh;

TranResult ok(std::uint64_t id, std::string rel, std::uint32_t lang, std::string txt) {
  return {id, 0, std::move(rel), lang, std::move(txt)};
}

// Without a terminal a run that goes well prints nothing at all.
void expect_quiet_success(const testkit::Output& got) {
  e2e::expect_success(got);
  EXPECT_EQ(got.out, "");
}

// A project whose first run went through: en/a.md and en/b.md translated
// into zh.
struct Translated {
  explicit Translated(const char* tran_yml = en_to_zh) : project(tran_yml) {
    project.write("en/a.md", "# A\n\nThe first page, long enough to be hashed.\n");
    project.write("en/b.md", "# B\n");
    expect_quiet_success(project.run(service.base()));
  }
  Translating service;
  Project project;
};

TEST(Run, FirstRunWritesEverythingThenOnlyAHandEditIsSent) {
  Translating service;
  Project project(en_to_zh_ja);
  const std::string source = "# Title\n\nA page that is longer than sixteen bytes.  \r\n";
  project.write("en/a.md", source);
  project.write("en/docs/b.yml", "title: Hello\n");
  project.write(".yarran/term/en.yml", "~:\n  yarra: yarra\n");

  expect_quiet_success(project.run(service.base()));
  ASSERT_EQ(service.puts().size(), 1u);
  const proto_tran::Tran first = sent(service.puts()[0]);
  ASSERT_EQ(first.tran_li.size(), 1u);
  EXPECT_EQ(first.tran_li[0].from, en);
  EXPECT_EQ(first.tran_li[0].to_li, (std::vector<std::uint32_t>{zh, ja}));
  EXPECT_EQ(rels(first), (std::vector<std::string>{"a.md", "docs/b.yml"}));
  EXPECT_TRUE(first.update_li.empty());
  ASSERT_EQ(first.term_li.size(), 1u);
  for (const char* rel : {"zh/a.md", "ja/a.md", "zh/docs/b.yml", "ja/docs/b.yml"}) {
    EXPECT_TRUE(project.exists(rel)) << rel;
  }
  const auto records = project.records();
  std::vector<std::string> record_files;
  for (const auto& [rel, stamp] : records) record_files.push_back(rel);
  EXPECT_EQ(record_files, (std::vector<std::string>{
                              ".yarran/hash/.gitignore", ".yarran/hash/lang/.gitignore", ".yarran/hash/lang/en.dirs",
                              ".yarran/hash/lang/en.yml", ".yarran/hash/lang/en.yml.idx", ".yarran/hash/lang/ja.dirs",
                              ".yarran/hash/lang/ja.yml", ".yarran/hash/lang/ja.yml.idx", ".yarran/hash/lang/zh.dirs",
                              ".yarran/hash/lang/zh.yml", ".yarran/hash/lang/zh.yml.idx", ".yarran/hash/term.yml",
                              ".yarran/hash/term.yml.idx", ".yarran/src.yml"}));

  // The translations the stream wrote are known to the caches now.
  expect_quiet_success(project.run(service.base()));
  EXPECT_EQ(service.puts().size(), 1u);
  EXPECT_EQ(project.records(), records);

  const std::string edited = project.read("zh/a.md") + "\n\nCorrected by hand.\n";
  project.write("zh/a.md", edited);
  expect_quiet_success(project.run(service.base()));
  ASSERT_EQ(service.puts().size(), 2u);
  const proto_tran::Tran update = sent(service.puts()[1]);
  EXPECT_TRUE(update.tran_li.empty());
  ASSERT_EQ(update.update_li.size(), 1u);
  EXPECT_EQ(update.update_li[0].filetype, proto_tran::Filetype::Md);
  EXPECT_EQ(update.update_li[0].from, en);
  EXPECT_EQ(update.update_li[0].txt_key, txt_key(read_normalised(project.path("en/a.md"))));
  ASSERT_EQ(update.update_li[0].lang_txt_li.size(), 1u);
  EXPECT_EQ(update.update_li[0].lang_txt_li[0].lang, zh);
  EXPECT_EQ(update.update_li[0].lang_txt_li[0].txt, read_normalised(project.path("zh/a.md")));
  EXPECT_EQ(project.read("zh/a.md"), edited);
  EXPECT_EQ(project.read("en/a.md"), source);

  // The edit was recorded with the update: reported once.
  expect_quiet_success(project.run(service.base()));
  EXPECT_EQ(service.puts().size(), 2u);
}

TEST(Run, DeletedSourceDeletesItsTranslations) {
  Translated t(en_to_zh_ja);
  for (const char* rel : {"zh/b.md", "ja/b.md"}) ASSERT_TRUE(t.project.exists(rel)) << rel;
  t.project.remove("en/b.md");
  expect_quiet_success(t.project.run(t.service.base()));
  EXPECT_FALSE(t.project.exists("zh/b.md"));
  EXPECT_FALSE(t.project.exists("ja/b.md"));
  EXPECT_TRUE(t.project.exists("zh/a.md"));
  EXPECT_TRUE(t.project.exists("ja/a.md"));
  EXPECT_EQ(t.service.puts().size(), 1u);
}

TEST(Run, GlossaryOfALanguageThatIsNoSourceAloneSendsNothing) {
  Translated t;
  const auto records = t.project.records();
  t.project.write(".yarran/term/zh.yml", "~:\n  page: 页\n");
  expect_quiet_success(t.project.run(t.service.base()));
  EXPECT_EQ(t.service.puts().size(), 1u);
  EXPECT_EQ(t.project.records(), records);

  // Still unrecorded: the next run that sends records it.
  t.project.write("en/c.md", "# C\n");
  expect_quiet_success(t.project.run(t.service.base()));
  ASSERT_EQ(t.service.puts().size(), 2u);
  const proto_tran::Tran next = sent(t.service.puts()[1]);
  EXPECT_EQ(rels(next), std::vector<std::string>{"c.md"});
  ASSERT_EQ(next.term_li.size(), 1u);
  EXPECT_EQ(next.term_li[0].lang, zh);
  EXPECT_NE(t.project.records().at(".yarran/hash/term.yml"), records.at(".yarran/hash/term.yml"));
  EXPECT_THAT(t.project.read(".yarran/hash/term.yml"), HasSubstr("zh.yml"));
}

TEST(Run, GlossaryOfASourceLanguageResendsItsSources) {
  Translated t;
  t.project.write(".yarran/term/en.yml", "~:\n  page: 页\n");
  expect_quiet_success(t.project.run(t.service.base()));
  ASSERT_EQ(t.service.puts().size(), 2u);
  const proto_tran::Tran resent = sent(t.service.puts()[1]);
  EXPECT_EQ(rels(resent), (std::vector<std::string>{"a.md", "b.md"}));
  ASSERT_EQ(resent.term_li.size(), 1u);
  EXPECT_EQ(resent.term_li[0].key_li, std::vector<std::string>{"page"});

  expect_quiet_success(t.project.run(t.service.base()));
  EXPECT_EQ(t.service.puts().size(), 2u);
}

TEST(Run, RefusedRequestLeavesEveryRecordAsItWas) {
  TestService busy;
  busy.answer({503, "busy"});
  auto expect_refused = [&busy](const Project& project) {
    const auto records = project.records();
    const testkit::Output got = project.run(busy.base());
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "Error: 503 Service Unavailable busy\n");
    EXPECT_EQ(project.records(), records);
    EXPECT_FALSE(project.exists("zh/c.md"));
  };

  Project fresh(en_to_zh);
  fresh.write("en/c.md", "# C\n");
  expect_refused(fresh);
  EXPECT_TRUE(fresh.records().empty());

  Translated t;
  t.project.write("en/c.md", "# C\n");
  expect_refused(t.project);
  EXPECT_EQ(busy.record().puts.size(), 2u);
  EXPECT_TRUE(busy.record().upgrades.empty());
}

TEST(Run, DroppedStreamReconnectsAndCompletes) {
  TestService service;
  service.answer({200, "tok"});
  service.script({
      testservice::result(ok(1, "a.md", zh, "A")),
      testservice::event(Kind::Drop),
      testservice::result(ok(2, "b.md", zh, "B")),
      testservice::event(Kind::End),
  });
  Project project(en_to_zh);
  project.write("en/a.md", "# A\n");
  project.write("en/b.md", "# B\n");
  expect_quiet_success(project.run(service.base()));
  EXPECT_EQ(project.read("zh/a.md"), "A");
  EXPECT_EQ(project.read("zh/b.md"), "B");
  EXPECT_EQ(service.record().upgrades.size(), 2u);
  EXPECT_TRUE(service.record().end_marker);
  EXPECT_TRUE(project.exists(".yarran/src.yml"));

  Translating after;
  expect_quiet_success(project.run(after.base()));
  EXPECT_TRUE(after.puts().empty());
}

// Only the translation the broken stream wrote is recorded, in its
// language's cache and the source map; the other caches stay as they were.
TEST(Run, FailedStreamRecordsOnlyWhatItWroteAndTheNextRunSendsTheSameWork) {
  Translated t;
  t.project.write("en/c.md", "# C\n");
  auto records = t.project.records();
  TestService broken;
  broken.answer({200, "tok"});
  broken.script({testservice::result(ok(1, "c.md", zh, "C")), testservice::raw("not zstd")});
  const testkit::Output got = t.project.run(broken.base());
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err.rfind("Error: ", 0), 0u) << got.err;
  auto after = t.project.records();
  EXPECT_NE(after.at(".yarran/hash/lang/zh.yml"), records.at(".yarran/hash/lang/zh.yml"));
  EXPECT_NE(t.project.read(".yarran/hash/lang/zh.yml").find("c.md#"), std::string::npos);
  EXPECT_TRUE(SourceMap::load(t.project.path(".yarran/src.yml")).map().at("c.md").contains(zh));
  for (const char* file : {".yarran/hash/lang/zh.yml", ".yarran/hash/lang/zh.yml.idx", ".yarran/src.yml"}) {
    after.erase(file);
    records.erase(file);
  }
  EXPECT_EQ(after, records);
  EXPECT_EQ(t.project.read("zh/c.md"), "C");

  expect_quiet_success(t.project.run(t.service.base()));
  ASSERT_EQ(t.service.puts().size(), 2u);
  ASSERT_EQ(broken.record().puts.size(), 1u);
  EXPECT_EQ(proto_tran::decompress(t.service.puts()[1].body), proto_tran::decompress(broken.record().puts[0].body));
  EXPECT_EQ(rels(sent(t.service.puts()[1])), std::vector<std::string>{"c.md"});
}

TEST(Run, ApiPathPrefixIsHonouredByTheRequestAndTheStream) {
  TestService service("/api/");
  service.answer({200, "tok"});
  service.script({testservice::result(ok(1, "a.md", zh, "A")), testservice::event(Kind::End)});
  Project project(en_to_zh);
  project.write("en/a.md", "# A\n");
  const std::string base = "http://127.0.0.1:" + std::to_string(service.port()) + "/api/";
  expect_quiet_success(project.run(base));
  const testservice::Record record = service.record();
  ASSERT_EQ(record.puts.size(), 1u);
  EXPECT_EQ(record.puts[0].target, "/api/tran");
  ASSERT_EQ(record.upgrades.size(), 1u);
  EXPECT_EQ(record.upgrades[0].target, "/api/tran-dG9r");
  EXPECT_EQ(project.read("zh/a.md"), "A");
}

TEST(Run, ResultPathsLeavingTheProjectWriteNothing) {
  Project project(en_to_zh);
  project.write("en/a.md", "# A\n");
  TestService service;
  service.answer({200, "tok"});
  const std::string rels[] = {"../../escape.md", "../escape.md", "a/../../../escape.md", project.tmp / "abs.md"};
  std::vector<testservice::Event> events;
  for (std::size_t i = 0; i < std::size(rels); ++i) events.push_back(testservice::result(ok(i + 1, rels[i], zh, "x")));
  events.push_back(testservice::result(ok(9, "a.md", zh, "A")));
  events.push_back(testservice::event(Kind::End));
  service.script(std::move(events));

  const testkit::Output got = project.run(service.base());
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(service.record().acks.size(), 5u);
  std::vector<std::string> outside_records;
  for (const auto& rel : e2e::files_below(project.tmp.path())) {
    if (rel.rfind("proj/.yarran/", 0) != 0) outside_records.push_back(rel);
  }
  EXPECT_EQ(outside_records, (std::vector<std::string>{"proj/en/a.md", "proj/zh/a.md"}));
}

TEST(Run, ExitStatuses) {
  TestService service;
  service.answer({200, "tok"});
  service.script({testservice::result(ok(1, "a.md", zh, "A")), testservice::event(Kind::End)});

  Project empty(en_to_zh);
  Project broken("en: [zh\n");
  Project work(en_to_zh);
  work.write("en/a.md", "# A\n");
  testkit::TempDir bare;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string err_starts;
  } cases[] = {
      {"nothing to do", {"-w", empty.root}, {}, 0, ""},
      {"no settings", {"-w", bare.path()}, {}, 0, "miss .yarran/tran.yml\n"},
      {"broken settings", {"-w", broken.root}, {}, 1, "Error: "},
      {"usage error", {"-w", work.root, "extra"}, {}, 2, "The following argument was not expected: extra"},
      {"no worker threads", {"-w", work.root}, {{"YARRA_WORKER_THREADS", "0"}}, 101, ""},
      {"success", {"-w", work.root}, {}, 0, ""},
  };
  for (const Case& c : cases) {
    testkit::RunOptions opt;
    opt.env = c.env;
    opt.env["YARRAN_API"] = service.base();
    std::vector<std::string> argv{testkit::yarra_bin()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testkit::Output got = testkit::run(argv, opt);
    EXPECT_EQ(got.status, c.status) << c.what << ": " << got.err;
    EXPECT_EQ(got.err.rfind(c.err_starts, 0), 0u) << c.what << ": " << got.err;
    if (c.status == 0) {
      EXPECT_EQ(got.err, c.err_starts) << c.what;
    }
  }
  // Only the last case reached the service.
  EXPECT_EQ(service.record().puts.size(), 1u);
  EXPECT_EQ(work.read("zh/a.md"), "A");
}

TEST(Run, BarAndResultLinesAppearOnlyOnATerminal) {
  auto script = [](TestService& service) {
    service.answer({200, "tok"});
    service.script({
        testservice::result(ok(1, "a.md", zh, "A")),
        testservice::result({2, 7, "b.md", zh, "quota"}),
        testservice::event(Kind::End),
    });
  };
  auto two_sources = [](const Project& project) {
    project.write("en/a.md", "# A\n");
    project.write("en/b.md", "# B\n");
  };

  TestService piped;
  script(piped);
  Project through_pipes(en_to_zh);
  two_sources(through_pipes);
  const testkit::Output piped_run = through_pipes.run(piped.base());
  EXPECT_EQ(piped_run.status, 0) << piped_run.err;
  EXPECT_EQ(piped_run.err, "");
  // Without a terminal the failure still leaves a line, in the log.
  EXPECT_THAT(piped_run.out, HasSubstr("WARN yarra::recv: src/result_writer.cpp:"));
  EXPECT_THAT(piped_run.out, HasSubstr(": translating b.md into zh failed: "));
  EXPECT_EQ(through_pipes.read("zh/a.md"), "A");
  EXPECT_FALSE(through_pipes.exists("zh/b.md"));

  TestService shown;
  script(shown);
  Project on_terminal(en_to_zh);
  two_sources(on_terminal);
  const auto [status, drawn] = on_terminal.run_on_terminal(shown.base());
  EXPECT_EQ(status, 0) << drawn;
  EXPECT_THAT(drawn, HasSubstr("❌ b.md → zh : quota"));
  EXPECT_THAT(drawn, HasSubstr("✅ 1 / 2"));
  EXPECT_EQ(on_terminal.read("zh/a.md"), "A");
}

// A translation written before the stream broke is not a hand edit of the
// old translation: the next run must send the changed source, not a
// correction made of the service's own output.
TEST(Run, TranslationWrittenBeforeAFailedStreamIsNotReportedAsAnEdit) {
  Translated t;
  t.project.write("en/a.md", "# A\n\nThe first page, changed, and long enough to be hashed.\n");
  TestService broken;
  broken.answer({200, "tok"});
  broken.script({testservice::result(ok(1, "a.md", zh, "new A")), testservice::raw("not zstd")});
  EXPECT_EQ(t.project.run(broken.base()).status, 1);

  expect_quiet_success(t.project.run(t.service.base()));
  ASSERT_EQ(t.service.puts().size(), 2u);
  const proto_tran::Tran next = sent(t.service.puts()[1]);
  EXPECT_EQ(rels(next), std::vector<std::string>{"a.md"});
  EXPECT_TRUE(next.update_li.empty());
}

// A result the service could not translate is not lost: the next run sends
// its source again, and only that one.
TEST(Run, FailedResultIsSentAgainByTheNextRun) {
  Project project(en_to_zh);
  project.write("en/a.md", "# A\n");
  project.write("en/b.md", "# B\n");
  TestService partial;
  partial.answer({200, "tok"});
  TranResult quota{2, 9, "b.md", zh, "quota"};
  partial.script(
      {testservice::result(ok(1, "a.md", zh, "A")), testservice::result(quota), testservice::event(Kind::End)});
  const testkit::Output first = project.run(partial.base());
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("translating b.md into zh failed: quota"));
  EXPECT_FALSE(project.exists("zh/b.md"));

  Translating service;
  expect_quiet_success(project.run(service.base()));
  ASSERT_EQ(service.puts().size(), 1u);
  const proto_tran::Tran retry = sent(service.puts()[0]);
  EXPECT_EQ(rels(retry), std::vector<std::string>{"b.md"});
  EXPECT_TRUE(retry.update_li.empty());
  EXPECT_TRUE(project.exists("zh/b.md"));

  expect_quiet_success(project.run(service.base()));
  EXPECT_EQ(service.puts().size(), 1u) << "a run after the retry sent something";
}

}  // namespace
}  // namespace yarra
