/*
 * Tests the reading of normalised text, and the scan that decides what to send, report, take over
 * and delete. The scan tests lay out a small project on disk, use p.run() where an earlier run has
 * to leave records, change some files, then call p.scan() and check its result, the files left and
 * sometimes the log. The last test hands scan_tran its states directly and applies the deletions
 * with delete_planned. Languages appear as numbers: here en is 0 and zh is 1.
 */
#include "src/scan_tran.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "lib/fsio/fsio.h"
#include "src/project_fixture.h"
#include "tests/testkit/testkit.h"

namespace yarra {
namespace {

using proto_tran::Filetype;
using test::Project;

TEST(FmtRead, NormalisesLineEndsAndTrailingWhiteSpace) {
  struct Case {
    const char* name;
    std::string file;
    std::string txt;
  };
  // White space goes at the end of each line and empty lines go at the end of the text; leading
  // blanks and earlier empty lines stay. So "b\t\n\n  \n" comes down to "b", its last line end
  // included.
  const Case cases[] = {
      {"crlf and trailing blanks", "a  \r\nb\t\n\n  \n", "a\nb"},
      {"single crlf", "x\r\n", "x"},
      {"empty line inside kept", "x\n\ny", "x\n\ny"},
      {"empty file", "", ""},
      {"only white space", " \t\r\n\u3000\n", ""},
      {"leading spaces kept", "  x\n   y  ", "  x\n   y"},
      {"unicode white space at line ends", "a\u00a0\u2003\nb\u3000\u0085", "a\nb"},
      {"non-breaking inside a line kept", "a\u00a0b", "a\u00a0b"},
      {"leading empty lines kept", "\n\nx", "\n\nx"},
      {"multi-byte text untouched", "日本\n語 \n", "日本\n語"},
  };
  testkit::TempDir dir;
  for (const auto& c : cases) {
    dir.write("f", c.file);
    EXPECT_EQ(read_normalised(dir / "f"), c.txt) << c.name;
  }
}

TEST(FmtRead, FailsOnMissingOrInvalidUtf8) {
  testkit::TempDir dir;
  // The byte 0xff occurs nowhere in UTF-8, so this file opens but its text is refused.
  dir.write("bad", "ok\xff\n");
  EXPECT_THROW(read_normalised(dir / "bad"), std::system_error);
  EXPECT_THROW(read_normalised(dir / "missing"), std::system_error);
}

TEST(ScanTran, QueuesNewSourceAndRecordsItsOrigin) {
  Project p("~:\n  en: zh\n");
  p.write("en/a.md", "Hello  \r\nworld\n");
  auto out = p.scan();
  ASSERT_EQ(out.send_li.size(), 1u);
  const auto& li = out.send_li[0];
  EXPECT_EQ(li.from, 0u);
  EXPECT_EQ(li.to_li, std::vector<std::uint32_t>{1});
  ASSERT_EQ(li.files.size(), 1u);
  // Only what tells the text apart is kept; the encoder reads it again.
  EXPECT_EQ(li.files[0].rel, "a.md");
  // The size is that of the normalised text, 5 + 1 + 5 bytes, not the 15 bytes on disk.
  // SendTexts::next compares it with the text it reads again, so both must count the same way.
  EXPECT_EQ(li.files[0].size, 11u);
  EXPECT_EQ(li.files[0].key, txt_key("Hello\nworld"));
  EXPECT_EQ(out.total, 1u);
  EXPECT_TRUE(out.request.update_li.empty());
  // The record exists as soon as the file is queued, before any translation of it is there.
  EXPECT_EQ(out.records.src().map().at("a.md").at(1), (SourceRecord{0, txt_key("Hello\nworld")}));
  EXPECT_FALSE(p.exists("zh/a.md"));
}

TEST(ScanTran, DeletedSourceDeletesItsTranslations) {
  Project p("~:\n  en: zh ja\n");
  for (const char* rel : {"en/a.md", "en/b.md", "zh/a.md", "zh/b.md", "ja/b.md"}) p.write(rel, "text");
  p.run();
  ::unlink((p.path("en/b.md")).c_str());
  auto out = p.scan();
  // Nothing is sent although ja/a.md does not exist: en/a.md has not changed since p.run().
  EXPECT_TRUE(out.send_li.empty());
  EXPECT_FALSE(p.exists("zh/b.md"));
  EXPECT_FALSE(p.exists("ja/b.md"));
  EXPECT_TRUE(p.exists("zh/a.md"));
}

TEST(ScanTran, HandEditedTranslationIsReportedWhenItsRecordMatches) {
  Project p("~:\n  en: zh\n");
  p.write("en/a.md", "Source text that is longer than sixteen bytes");
  p.run();  // queues en/a.md and records a.md/zh as made from en
  p.write("zh/a.md", "edited \r\n");
  auto out = p.scan();
  ASSERT_EQ(out.request.update_li.size(), 1u);
  const auto& up = out.request.update_li[0];
  EXPECT_EQ(up.filetype, Filetype::Md);
  EXPECT_EQ(up.from, 0u);
  // The key is that of the source, not of the edited text; it tells which text the edit
  // translates.
  EXPECT_EQ(up.txt_key, txt_key("Source text that is longer than sixteen bytes"));
  ASSERT_EQ(up.lang_txt_li.size(), 1u);
  EXPECT_EQ(up.lang_txt_li[0].lang, 1u);
  EXPECT_EQ(up.lang_txt_li[0].txt, "edited");
  EXPECT_TRUE(p.exists("zh/a.md"));
  EXPECT_TRUE(out.send_li.empty());
}

// A translation without a record is not yarra's: it is taken over as the
// translation of the current source and reported once; one recorded from
// another source language is left alone.
TEST(ScanTran, EditedTranslationWithoutMatchingRecord) {
  struct Case {
    const char* name;
    bool record;
    bool adopted;
  };
  for (const Case& c : {Case{"no record", false, true}, Case{"record from fr", true, false}}) {
    Project p("~:\n  en: zh\n");
    p.write("en/a.md", "source");
    p.run();
    // This map starts empty, as only load() and parse() read text. Dumping it over src.yml wipes
    // the records p.run() left, which is what makes the "no record" case.
    SourceMap src(p.path(".yarran/src.yml"));
    // Language 2 differs from the rule's source 0, so this record does not match.
    if (c.record) src.map()["a.md"][1] = SourceRecord{2, "key"};
    p.write(".yarran/src.yml", src.dump());
    p.write("zh/a.md", "edited");
    auto out = p.scan();
    EXPECT_TRUE(out.send_li.empty()) << c.name;
    EXPECT_TRUE(p.exists("zh/a.md")) << c.name;
    ASSERT_EQ(out.request.update_li.size(), c.adopted ? 1u : 0u) << c.name;
    // Without an adopted translation update_li is empty, and the checks below would index past its
    // end.
    if (!c.adopted) continue;
    EXPECT_EQ(out.request.update_li[0].txt_key, txt_key("source"));
    EXPECT_EQ(out.request.update_li[0].lang_txt_li[0].txt, "edited");
    EXPECT_EQ(out.records.src().map().at("a.md").at(1), (SourceRecord{0, txt_key("source")}));
  }
}

TEST(ScanTran, EditedYmlWithoutSourceIsReportedThenDeleted) {
  Project p("~:\n  en: zh\n");
  p.write("en/b.yml", "k: source");
  p.run();
  ::unlink((p.path("en/b.yml")).c_str());
  p.write("zh/b.yml", "k: edited by hand");
  auto out = p.scan();
  ASSERT_EQ(out.request.update_li.size(), 1u);
  EXPECT_EQ(out.request.update_li[0].filetype, Filetype::Yml);
  // The source is gone from disk by now, so its key can only come from what the first run kept.
  EXPECT_EQ(out.request.update_li[0].txt_key, txt_key("k: source"));
  EXPECT_EQ(out.request.update_li[0].lang_txt_li[0].txt, "k: edited by hand");
  EXPECT_FALSE(p.exists("zh/b.yml"));
}

TEST(ScanTran, UnreadableSourceLogsOnceAndKeepsTranslations) {
  Project p("~:\n  en: zh\n");
  p.write("en/ok.md", "fine");
  p.write("en/bad.md", "broken \xff text");
  p.write("zh/bad.md", "old translation");
  testing::internal::CaptureStdout();
  auto out = p.scan();
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(out.send_li.size(), 1u);
  EXPECT_EQ(test::rels(out.send_li[0]), std::vector<std::string>{"ok.md"});
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find("valid UTF-8"), std::string::npos) << log;
  // A source that cannot be read still exists, so its translation must not count as orphaned.
  EXPECT_TRUE(p.exists("zh/bad.md"));
  EXPECT_FALSE(out.records.src().map().contains("bad.md"));
}

TEST(ScanTran, MissingSourceStateDeletesNothing) {
  Project p("~:\n  en: zh\n");
  p.write("en/a.md", "source");
  p.write("zh/a.md", "translation");
  p.write("zh/orphan.md", "translation");
  // A socket where the cache of en should be: it exists, but cannot be opened.
  fsio::create_dirs(p.path(".yarran/hash/lang"));
  std::string cache = p.path(".yarran/hash/lang/en.yml");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a small fixed array. The strict comparison keeps the copy inside it and leaves a
  // zero byte at the end, as addr starts zeroed.
  ASSERT_LT(cache.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, cache.c_str(), cache.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Binding creates the socket file, which stays on disk after the descriptor is closed.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  testing::internal::CaptureStdout();
  auto out = p.scan();
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
  EXPECT_TRUE(out.send_li.empty());
  EXPECT_TRUE(p.exists("zh/a.md"));
  // With the files of en unknown, a missing source proves nothing, so even this file stays.
  EXPECT_TRUE(p.exists("zh/orphan.md"));
}

// States given by hand: paths that are not on disk make every deletion fail.
TEST(ScanTran, ClaimingKeepsOtherPathsInOrderAndLogsFailedDeletions) {
  testkit::TempDir dir;
  LangStates get(dir.path(), {}, dir / "hash");
  // The first list holds the changed paths, the second the unchanged ones.
  get.set(0, State{{"x.md", "docs/a.md", "y.md"}, {"docs/b.md", "z.md"}});
  get.set(1, State{{"docs/gone1.md", "w.md", "docs/a.md"}, {"v.md", "docs/gone2.md", "docs/b.md"}});
  TranRule rule{"docs/*", glob::Glob::compile("docs/*", glob::Mode::Cross), {langs::FromTo{0, {1}}}};
  SourceMap src;

  testing::internal::CaptureStdout();
  RuleScan found = scan_tran(rule, src, {}, get);
  Plan plan;
  // Only the pairs are moved out, so found.pending can still be checked at the end.
  plan.pairs = std::move(found.pairs);
  delete_planned(plan, dir.path());
  std::string log = testing::internal::GetCapturedStdout();

  using Views = std::vector<std::string_view>;
  EXPECT_EQ(get.get(0)->changed, (Views{"x.md", "y.md"}));
  EXPECT_EQ(get.get(0)->unchanged, Views{"z.md"});
  EXPECT_EQ(get.get(1)->changed, Views{"w.md"});
  EXPECT_EQ(get.get(1)->unchanged, Views{"v.md"});
  // docs/a.md failed to read but stays claimed: only the two orphans are
  // deleted, and both deletions fail.
  EXPECT_NE(log.find("docs/gone1.md"), std::string::npos) << log;
  EXPECT_NE(log.find("docs/gone2.md"), std::string::npos) << log;
  // One line for the failed read of docs/a.md and two for the deletions; docs/b.md is unchanged
  // and adds none.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
  // at() throws for a missing key, so this also checks that the pair has an entry when no file is
  // queued.
  EXPECT_TRUE(found.pending.at(langs::FromTo{0, {1}}).empty());
}

}  // namespace
}  // namespace yarra
