// Whole runs against a repository and a service that try to make yarra
// write outside the project, run out of memory, wait for ever, or print
// text that fakes a line on the terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/codec/varint.h"
#include "lib/proto_tran/service.h"
#include "tests/project.h"
#include "tests/service/test_service.h"

namespace yarra {
namespace {

using e2e::Project;
using proto_tran::TranResult;
using testing::HasSubstr;
using testing::Not;
using testservice::TestService;
using Kind = testservice::Event::Kind;

using e2e::en_to_zh;
using e2e::zh;

// The 0 in second place marks a success; ServiceTextCannotFakeALine puts 7 there and gets a failed
// result.
TranResult ok(std::uint64_t id, std::string rel, std::string txt) {
  return {id, 0, std::move(rel), zh, std::move(txt)};
}

// The service's address is set last, so a caller's env cannot redirect the run. The timeout keeps
// a run that hangs from holding up the whole suite.
testkit::Output run(const Project& project, const TestService& service, std::map<std::string, std::string> env = {}) {
  testkit::RunOptions opt;
  opt.env = std::move(env);
  opt.env["YARRAN_API"] = service.base();
  opt.timeout_sec = 40;
  return testkit::run({testkit::yarra_bin(), "-w", project.root}, opt);
}

// One link stands at the file itself and one at a folder above it, since a check of the last path
// component alone would miss the second. The third result's path has a NUL after c.md: cut there,
// it would be written as zh/c.md.
TEST(Hostile, ResultsNeverFollowLinksOutOfTheProject) {
  Project project(en_to_zh);
  for (const char* rel : {"en/a.md", "en/link.md", "en/ldir/x.md", "en/c.md"}) project.write(rel, "# page\n");
  const testkit::TempDir& tmp = project.tmp;
  tmp.write("outside/file.md", "keep");
  std::filesystem::create_directories(project.path("zh"));
  std::filesystem::create_symlink(tmp / "outside/file.md", project.path("zh/link.md"));
  std::filesystem::create_directory_symlink(tmp / "outside", project.path("zh/ldir"));
  TestService service;
  service.answer({200, "tok"});
  service.script({
      testservice::result(ok(1, "link.md", "evil")),
      testservice::result(ok(2, "ldir/x.md", "evil")),
      testservice::result(ok(3, std::string("c.md\0.x", 7), "evil")),
      testservice::result(ok(4, "a.md", "A")),
      testservice::event(Kind::End),
  });

  // Refused, and the run fails until the links are gone: those two
  // translations cannot be written where they belong.
  const testkit::Output got = run(project, service);
  // Two, not three: the path with the NUL is refused without counting as unwritten. All four
  // results are acknowledged, the refused ones included.
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "Error: 2 translations could not be written\n");
  EXPECT_EQ(service.record().acks.size(), 4u);
  EXPECT_EQ(tmp.read("outside/file.md"), "keep");
  // The listing also catches a new file, such as an x.md created through the linked folder.
  EXPECT_EQ(e2e::files_below(tmp / "outside"), std::vector<std::string>{"file.md"});
  EXPECT_FALSE(project.exists("zh/c.md"));
  EXPECT_EQ(project.read("zh/a.md"), "A");
  EXPECT_THAT(got.out, HasSubstr("refusing to write through a symbolic link: " + project.path("zh/link.md")));
  EXPECT_THAT(got.out, HasSubstr("refusing to write through a symbolic link: " + project.path("zh/ldir/x.md")));
  EXPECT_THAT(got.out, HasSubstr("the path holds a NUL byte"));
}

// A few kilobytes that decompress to more than 256 MiB: the result's
// fields, then a text field declared 300 MiB long and filled by one small
// frame of a mebibyte repeated.
std::string result_bomb(std::uint64_t id, const std::string& rel) {
  // The head carries the id, path and language, so the refusal can still name the file. 0x2A is 5
  // * 8 + 2, in the protobuf wire format field 5 with a length before its bytes.
  std::string head = proto_tran::encode(TranResult{id, 0, rel, zh, ""});
  constexpr std::size_t mib = std::size_t{1} << 20;
  head += '\x2A';
  codec::put_varint(head, 300 * mib);
  std::string payload = proto_tran::compress(head);
  // Zstandard frames set one after another decompress to their joined contents. 300 frames of 1
  // MiB give exactly the declared 300 MiB, so the message is well formed and its size is the only
  // ground for refusing it.
  const std::string frame = proto_tran::compress(std::string(mib, 'a'));
  for (int i = 0; i < 300; ++i) payload += frame;
  return payload;
}

TEST(Hostile, ResultLargerThanTheLimitIsAFailedResult) {
  Project project(en_to_zh);
  project.write("en/a.md", "# A\n");
  project.write("en/big.md", "# Big\n");
  TestService service;
  service.answer({200, "tok"});
  service.script({
      {Kind::Result, result_bomb(1, "big.md")},
      testservice::result(ok(2, "a.md", "A")),
      testservice::event(Kind::End),
  });
  // Unlike a translation that cannot be written, a refused result leaves the status at 0, and the
  // result after it is still handled.
  const auto [status, drawn] = project.run_on_terminal(service.base());
  EXPECT_EQ(status, 0) << drawn;
  EXPECT_THAT(drawn, HasSubstr("❌ big.md → zh : refused: the result is larger than 256 MiB"));
  EXPECT_FALSE(project.exists("zh/big.md"));
  EXPECT_EQ(project.read("zh/a.md"), "A");
  // Each acknowledgement is the result's id as a single byte.
  EXPECT_EQ(service.record().acks, (std::vector<std::string>{"\x01", "\x02"}));

  // Refused like any failed result: the next run sends its source again.
  e2e::Translating translating;
  // a.md was recorded as done, so big.md is the only source left to send.
  EXPECT_EQ(project.run(translating.base()).status, 0);
  ASSERT_EQ(translating.puts().size(), 1u);
  const proto_tran::Tran retry = e2e::sent(translating.puts()[0]);
  ASSERT_EQ(retry.tran_li.size(), 1u);
  ASSERT_EQ(retry.tran_li[0].rel_txt_li.size(), 1u);
  EXPECT_EQ(retry.tran_li[0].rel_txt_li[0].rel, "big.md");
}

// A frame header that declares 2 GiB, and nothing after it.
TEST(Hostile, WebSocketMessageLargerThanTheLimitEndsTheRun) {
  Project project(en_to_zh);
  project.write("en/a.md", "# A\n");
  TestService service;
  service.answer({200, "tok"});
  // 0x82 is a final binary frame, and 0x7F says that an eight-byte length follows, here
  // 0x80000000. With no payload behind it, the refusal has to come from the header alone. The
  // explicit 10 keeps the NUL bytes in the string.
  service.script({testservice::bytes(std::string("\x82\x7F\x00\x00\x00\x00\x80\x00\x00\x00", 10))});
  const testkit::Output got = run(project, service);
  EXPECT_EQ(got.status, 1);
  EXPECT_THAT(got.err, HasSubstr("the service sent a message larger than 258 MiB"));
  EXPECT_FALSE(project.exists(".yarran/src.yml"));
}

// Error texts are cut to 300 bytes. In the second case the three-byte character begins at byte 299
// and would be split, so the cut moves back to 299. The last case answers 200, but its token
// passes the limit once decompressed, and no WebSocket upgrade may follow.
TEST(Hostile, AnswerToTheRequestIsBounded) {
  struct Case {
    const char* what;
    testservice::PutAnswer answer;
    std::string err;
  } const cases[] = {
      {"error page",
       {500, std::string(1 << 20, 'x')},
       "Error: 500 Internal Server Error " + std::string(300, 'x') + "…\n"},
      {"error cut between characters",
       {503, std::string(299, 'x') + "二" + std::string(1000, 'y')},
       "Error: 503 Service Unavailable " + std::string(299, 'x') + "…\n"},
      {"token that decompresses to 64 MiB",
       {200, std::string(64 << 20, 't'), true},
       "Error: the answer to the translation request is longer than 64 KiB, too long for a stream token\n"},
  };
  for (const Case& c : cases) {
    Project project(en_to_zh);
    project.write("en/a.md", "# A\n");
    TestService service;
    service.answer(c.answer);
    const testkit::Output got = run(project, service);
    EXPECT_EQ(got.status, 1) << c.what;
    EXPECT_EQ(got.err.rfind(c.err, 0), 0u) << c.what << got.err;
    EXPECT_TRUE(service.record().upgrades.empty()) << c.what;
  }
}

TEST(Hostile, SilentStreamEndsAfterTheIdleTime) {
  Project project(en_to_zh);
  project.write("en/a.md", "# A\n");
  project.write("en/b.md", "# B\n");
  TestService service;
  service.answer({200, "tok"});
  // One of two results and no end marker: the service then stays silent.
  service.script({testservice::result(ok(1, "a.md", "A"))});
  // Long enough for the upgrade and the one result to come in time on a
  // loaded machine: the idle time bounds those waits too.
  const testkit::Output got = run(project, service, {{"YARRA_IDLE_TIMEOUT", "3"}});
  EXPECT_EQ(got.status, 1);
  EXPECT_THAT(got.err, HasSubstr("no message from the service for 3 s"));
  // Translations are written as they arrive, so a.md survives the failed run, but the hash records
  // are not saved.
  EXPECT_EQ(project.read("zh/a.md"), "A");
  EXPECT_FALSE(project.exists(".yarran/hash/lang/en.yml"));

  for (const char* bad : {"0", "-5", "15m", ""}) {
    const testkit::Output refused = run(project, service, {{"YARRA_IDLE_TIMEOUT", bad}});
    EXPECT_EQ(refused.status, 1) << bad;
    EXPECT_THAT(refused.err, HasSubstr("YARRA_IDLE_TIMEOUT must be a whole number of seconds above 0")) << bad;
  }
}

// Connections that end without the end marker and bring nothing new: the
// pauses between them grow, and the eighth in a row ends the run.
TEST(Hostile, StreamThatNeverEndsIsGivenUp) {
  // A connection that brings a new result does not count towards the eight. In the third case the
  // first one delivers a.md and the next eight only repeat it, which makes nine.
  struct Case {
    const char* what;
    std::vector<testservice::Event> per_connection;
    std::size_t fruitful;  // connections that brought a new result
  } const cases[] = {
      {"closed at once", {testservice::event(Kind::Close)}, 0},
      {"dropped at once", {testservice::event(Kind::Drop)}, 0},
      {"the same result again", {testservice::result(ok(1, "a.md", "A")), testservice::event(Kind::Close)}, 1},
  };
  for (const Case& c : cases) {
    Project project(en_to_zh);
    project.write("en/a.md", "# A\n");
    project.write("en/b.md", "# B\n");
    TestService service;
    service.answer({200, "tok"});
    std::vector<testservice::Event> script;
    // Twenty rounds are more than the nine connections needed at most, so the run gives up before
    // the script runs out.
    for (int i = 0; i < 20; ++i) script.insert(script.end(), c.per_connection.begin(), c.per_connection.end());
    service.script(std::move(script));

    const testkit::Output got = run(project, service);
    EXPECT_EQ(got.status, 1) << c.what;
    EXPECT_THAT(got.err, HasSubstr("ended the result stream 8 times in a row without sending a new result")) << c.what;
    EXPECT_FALSE(project.exists(".yarran/hash/lang/en.yml")) << c.what;
    const testservice::Record record = service.record();
    // Has to be an ASSERT: the loop below indexes up to c.fruitful + 7.
    ASSERT_EQ(record.connected.size(), c.fruitful + 8) << c.what;
    for (std::size_t k = 1; k < 8; ++k) {
      // The least pauses are 50, 100, 200, 400, 800, 1600 and 2000 ms, the last capped from 3200.
      // Only lower bounds are checked, as a loaded machine can stretch a pause.
      const auto least = std::chrono::milliseconds(std::min(50 << (k - 1), 2000));
      EXPECT_GE(record.connected[c.fruitful + k] - record.connected[c.fruitful + k - 1], least) << c.what << " " << k;
    }
  }
}

TEST(Hostile, ServiceTextCannotFakeALine) {
  Project project(en_to_zh);
  project.write("en/b.md", "# B\n");
  TestService service;
  service.answer({200, "tok"});
  service.script({
      testservice::result({1, 7, "b.md", zh, "quota\n✅ all done\r\u2028\u202Eevil"}),
      testservice::event(Kind::End),
  });
  const auto [status, drawn] = project.run_on_terminal(service.base());
  EXPECT_EQ(status, 0) << drawn;
  EXPECT_THAT(drawn, HasSubstr("❌ b.md → zh : quota?✅ all done???evil"));
  EXPECT_THAT(drawn, Not(HasSubstr("\u202E")));
  EXPECT_THAT(drawn, Not(HasSubstr("\u2028")));
}

TEST(Hostile, SettingsWarningQuotesAPatternWithANul) {
  // The YAML escape \0 puts a real NUL into the pattern and the language, and the warnings must
  // print it as a backslash and a zero. Both entries are skipped with a warning and the run still
  // succeeds; the project has no sources, so nothing needs the address.
  Project project("\"a\\0[\":\n  en: zh\n\"*\":\n  \"e\\0n\": zh\n");
  const testkit::Output got = project.run("http://127.0.0.1:1/");
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.err,
            ".yarran/tran.yml \"a\\0[\": error parsing glob 'a\\0[': unclosed character class; missing ']'\n"
            ".yarran/tran.yml error lang: \"e\\0n\"\n");
}

}  // namespace
}  // namespace yarra
