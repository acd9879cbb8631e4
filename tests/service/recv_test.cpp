#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <tuple>

#include "lib/change/change.h"
#include "lib/codec/base64.h"
#include "lib/proto_tran/ack.h"
#include "lib/proto_tran/error.h"
#include "lib/proto_tran/zstd.h"
#include "lib/service/error.h"
#include "src/recv.h"
#include "tests/service/block_on.h"
#include "tests/service/pty_capture.h"
#include "tests/service/test_service.h"
#include "tests/testkit/refusing_port.h"
#include "tests/testkit/testkit.h"

namespace yarra {
namespace {

using proto_tran::TranResult;
using testing::HasSubstr;
using testing::Not;
using testservice::block_on;
using testservice::Event;
using testservice::PtyCapture;
using testservice::TestService;
using Kind = testservice::Event::Kind;

TranResult ok(std::uint64_t id, std::string rel, std::uint32_t lang, std::string txt) {
  return {id, 0, std::move(rel), lang, std::move(txt)};
}

TranResult failed(std::uint64_t id, std::string rel, std::uint32_t lang, std::string txt) {
  return {id, 7, std::move(rel), lang, std::move(txt)};
}

std::vector<Written> run_recv(const TestService& service, const testkit::TempDir& dir, std::uint64_t total,
                              std::string token = "tok") {
  Received received;
  block_on(recv(service.base(), std::move(token), {dir.path(), total}, received));
  return received.written;
}

// Results are written on several threads: whatever finishes first, the
// written list, the acknowledgements and the last text of a path written
// twice are those of the arrival order. The acknowledgements leave several
// to a write, with the pongs between them.
TEST(Recv, ResultsSentAheadSettleInArrivalOrder) {
  TestService service;
  std::vector<Event> events;
  std::vector<std::string> rels;
  std::vector<std::string> acks;
  for (std::uint64_t id = 1; id <= 400; ++id) {
    const std::string rel =
        id % 10 == 0 ? "again.md" : "d" + std::to_string(id / 50) + "/" + std::to_string(id) + ".md";
    if (id % 37 == 0) {
      events.push_back(testservice::ahead(failed(id, rel, 1, "quota")));
    } else {
      events.push_back(testservice::ahead(ok(id, rel, 1, std::string(id * 7, 'x') + std::to_string(id))));
      rels.push_back(rel);
    }
    acks.push_back(proto_tran::ack(id));
    // Undecodable: skipped without an acknowledgement.
    if (id % 41 == 0) events.push_back(testservice::raw(proto_tran::compress("\x0b")));
    // Answered while acknowledgements wait to go out together.
    if (id % 29 == 0) events.push_back(testservice::event(Kind::Ping));
  }
  events.push_back(testservice::event(Kind::End));
  service.script(events);
  testkit::TempDir dir;

  const std::vector<Written> written = run_recv(service, dir, 400);
  std::vector<std::string> written_rels;
  for (const Written& w : written) written_rels.push_back(w.rel);
  EXPECT_EQ(written_rels, rels);
  EXPECT_EQ(dir.read("zh/again.md"), std::string(400 * 7, 'x') + "400");
  EXPECT_EQ(dir.read("zh/d7/399.md"), std::string(399 * 7, 'x') + "399");
  EXPECT_EQ(service.record().acks, acks);
}

TEST(StreamAddress, SchemeSwappedAndTokenAppended) {
  struct Case {
    std::string base, token, address;
  };
  const Case cases[] = {
      {"http://127.0.0.1:5888/", "", "ws://127.0.0.1:5888/tran-"},
      {"https://tr.example.org/api/", "\xfb", "wss://tr.example.org/api/tran--w"},
      {"http://h/", "ab", "ws://h/tran-YWI"},
      {"http://h/", "a\xff\xbf", "ws://h/tran-Yf-_"},
      {"HTTPS://h/", "", "ws:///h/tran-"},
      {"http://", "", "ws://tran-"},
  };
  for (const Case& c : cases) EXPECT_EQ(stream_address(c.base, c.token), c.address) << c.base;
}

TEST(StreamAddress, RefusesBasesWithoutASchemeToCut) {
  for (std::string base : {"", "http:/", "httpxy\xc3\xa9/"}) {
    EXPECT_THROW(stream_address(base, "t"), std::invalid_argument) << base;
  }
}

TEST(Recv, WritesSuccessesReportsFailuresAndAcksEveryResult) {
  TestService service("/api/");
  const std::string binary("b\0\r\n\t\xe2\x82\xac", 8);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  service.script({
      testservice::result(ok(0, "docs/a.md", 13, "# 標題\n")),
      testservice::event(Kind::Text),
      testservice::result(failed(2, "docs/b.md", 1, "quota")),
      testservice::event(Kind::Ping),
      testservice::result(ok(max, "x/y/z.yml", 0, binary), 3),
      testservice::result(failed(256, "c.md", 4, "bad")),
      testservice::result(ok(1, "empty.md", 1, "")),
      testservice::event(Kind::End),
  });
  testkit::TempDir dir;
  PtyCapture pty;
  const std::vector<Written> written = run_recv(service, dir, 5, std::string("\x00\x01", 2));
  const std::string drawn = pty.stop();

  EXPECT_EQ(dir.read("zh-TW/docs/a.md"), "# 標題\n");
  EXPECT_EQ(dir.read("en/x/y/z.yml"), binary);
  EXPECT_EQ(dir.read("zh/empty.md"), "");
  EXPECT_FALSE(dir.exists("zh/docs/b.md"));
  EXPECT_FALSE(dir.exists("ja/c.md"));

  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0].lang, 13u);
  EXPECT_EQ(written[0].rel, "docs/a.md");
  struct stat st {};
  ASSERT_EQ(stat((dir / "zh-TW/docs/a.md").c_str(), &st), 0);
  EXPECT_EQ(written[0].meta.len_ts, (change::LenTs{static_cast<std::uint64_t>(st.st_mtim.tv_sec), 9}));
  EXPECT_EQ(written[0].meta.hash, change::hash_bytes("# 標題\n"));
  EXPECT_EQ(written[1].rel, "x/y/z.yml");
  EXPECT_EQ(written[2].meta.len_ts.len, 0u);

  const testservice::Record record = service.record();
  EXPECT_EQ(record.acks,
            (std::vector<std::string>{"", "\x02", std::string(8, '\xff'), std::string("\x00\x01", 2), "\x01"}));
  EXPECT_TRUE(record.end_marker);
  EXPECT_TRUE(record.closed);
  ASSERT_EQ(record.upgrades.size(), 1u);
  EXPECT_EQ(record.upgrades[0].target, "/api/tran-AAE");
  EXPECT_EQ(record.tokens[0], std::string("\x00\x01", 2));
  EXPECT_FALSE(record.upgrades[0].header("authorization"));

  EXPECT_THAT(drawn, HasSubstr("❌ docs/b.md → zh : quota"));
  EXPECT_THAT(drawn, HasSubstr("❌ c.md → ja : bad"));
  EXPECT_THAT(drawn, HasSubstr("✅ 3 / 5"));
}

TEST(Recv, ReconnectsAfterADropOrCloseAndCountsOn) {
  TestService service;
  service.script({
      testservice::result(ok(1, "a.md", 1, "A")),
      testservice::event(Kind::Drop),
      testservice::result(ok(2, "b.md", 1, "B")),
      testservice::event(Kind::Close),
      testservice::result(failed(3, "c.md", 1, "no")),
      testservice::event(Kind::End),
  });
  testkit::TempDir dir;
  PtyCapture pty;
  EXPECT_EQ(run_recv(service, dir, 3).size(), 2u);
  EXPECT_THAT(pty.stop(), HasSubstr("✅ 2 / 3"));
  const testservice::Record record = service.record();
  EXPECT_EQ(record.acks, (std::vector<std::string>{"\x01", "\x02", "\x03"}));
  ASSERT_EQ(record.upgrades.size(), 3u);
  for (const auto& upgrade : record.upgrades) EXPECT_EQ(upgrade.target, "/tran-dG9r");
  EXPECT_EQ(dir.read("zh/b.md"), "B");
  EXPECT_TRUE(record.end_marker);
}

TEST(Recv, PathsLeavingTheLanguageDirectoryAreNotWritten) {
  TestService service;
  const std::string rels[] = {"../escape.md", "/tmp/abs.md", "a/../../escape2.md", "", "..", "ok..name/f.md"};
  std::vector<Event> events;
  for (std::size_t i = 0; i < std::size(rels); ++i) events.push_back(testservice::result(ok(i + 1, rels[i], 1, "x")));
  events.push_back(testservice::event(Kind::End));
  service.script(std::move(events));
  testkit::TempDir dir;
  testing::internal::CaptureStdout();
  const std::vector<Written> written = run_recv(service, dir, 6);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].rel, "ok..name/f.md");
  EXPECT_EQ(service.record().acks.size(), 6u);
  EXPECT_FALSE(dir.exists("escape.md"));
  EXPECT_FALSE(dir.exists("escape2.md"));
  EXPECT_THAT(log, HasSubstr("../escape.md"));
  EXPECT_THAT(log, HasSubstr("yarra::recv"));
  std::size_t files = 0;
  for (auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// The journal hears of each file before it is written, with the size and
// hash of the text it is to hold, so that a kill after the write leaves
// the file known; failed results and sources of the run are not announced.
TEST(Recv, EveryWriteIsAnnouncedBeforeItHappens) {
  TestService service;
  std::vector<Event> events;
  for (std::uint64_t id = 1; id <= 200; ++id) {
    const std::string rel = id % 10 == 0 ? "again.md" : "d/" + std::to_string(id) + ".md";
    events.push_back(
        testservice::ahead(id % 23 == 0 ? failed(id, rel, 1, "quota") : ok(id, rel, 1, "text " + std::to_string(id))));
  }
  events.push_back(testservice::ahead(ok(201, "source.md", 1, "not written")));
  events.push_back(testservice::event(Kind::End));
  service.script(events);
  testkit::TempDir dir;
  std::mutex mutex;
  std::set<std::tuple<std::string, std::uint64_t, change::u128>> announced;
  bool early = false;
  StreamSink sink{dir.path(), 201};
  sink.is_source = [](std::uint32_t, std::string_view rel) { return rel == "source.md"; };
  sink.on_writing = [&](std::span<const Written> about_li) {
    std::lock_guard lock(mutex);
    for (const Written& about : about_li) {
      const std::string path = dir / ("zh/" + about.rel);
      early = early || (dir.exists("zh/" + about.rel) && change::hash_file(path) == about.meta.hash);
      announced.emplace(about.rel, about.meta.len_ts.len, about.meta.hash);
    }
  };
  Received received;
  block_on(recv(service.base(), "tok", sink, received));

  EXPECT_FALSE(early);
  std::set<std::tuple<std::string, std::uint64_t, change::u128>> written;
  for (const Written& w : received.written) written.emplace(w.rel, w.meta.len_ts.len, w.meta.hash);
  EXPECT_EQ(received.written.size(), 200u - 200u / 23);
  EXPECT_EQ(announced, written);
}

TEST(Recv, FailedAnnouncementWritesNothing) {
  TestService service;
  service.script({testservice::result(ok(9, "a.md", 1, "A")), testservice::event(Kind::End)});
  testkit::TempDir dir;
  StreamSink sink{dir.path(), 1};
  sink.on_writing = [](std::span<const Written>) {
    throw std::system_error(ENOSPC, std::generic_category(), "write .yarran/journal");
  };
  Received received;
  testing::internal::CaptureStdout();
  block_on(recv(service.base(), "tok", sink, received));
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("write .yarran/journal"));
  EXPECT_TRUE(received.written.empty());
  ASSERT_EQ(received.unwritten.size(), 1u);
  EXPECT_EQ(received.unwritten[0].rel, "a.md");
  EXPECT_FALSE(dir.exists("zh/a.md"));
}

TEST(Recv, FailedWriteCountsAsFailedAndIsAcked) {
  TestService service;
  service.script({testservice::result(ok(9, "a.md", 1, "A")), testservice::event(Kind::End)});
  testkit::TempDir dir;
  std::filesystem::create_directories(dir / "zh/a.md");
  PtyCapture pty;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(run_recv(service, dir, 1).empty());
  const std::string log = testing::internal::GetCapturedStdout();
  const std::string drawn = pty.stop();
  EXPECT_THAT(drawn, HasSubstr("❌ a.md → zh : "));
  EXPECT_THAT(drawn, HasSubstr("✅ 0 / 1"));
  EXPECT_THAT(log, HasSubstr("zh/a.md"));
  EXPECT_EQ(service.record().acks, std::vector<std::string>{"\x09"});
}

TEST(Recv, UndecodableAndUnknownLanguageResultsAreSkippedWithoutAck) {
  TestService service;
  service.script({
      testservice::raw(proto_tran::compress("\x0b")),                              // wire type 3
      testservice::raw(proto_tran::compress(std::string("\x08\x01\x20\x2e", 4))),  // lang 46
      testservice::result(ok(5, "a.md", 2, "F")),
      testservice::event(Kind::End),
  });
  testkit::TempDir dir;
  testing::internal::CaptureStdout();
  EXPECT_EQ(run_recv(service, dir, 3).size(), 1u);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_THAT(log, HasSubstr("Unexpected tag type: 3"));
  EXPECT_THAT(log, HasSubstr("46"));
  EXPECT_EQ(service.record().acks, std::vector<std::string>{"\x05"});
  EXPECT_EQ(dir.read("fr/a.md"), "F");
}

TEST(Recv, BadZstdPayloadEndsTheStream) {
  for (std::string payload : {std::string("not zstd"), proto_tran::compress("\x08\x01").substr(0, 6)}) {
    TestService service;
    service.script({testservice::raw(payload), testservice::result(ok(5, "a.md", 2, "F"))});
    testkit::TempDir dir;
    EXPECT_THROW(run_recv(service, dir, 1), proto_tran::ZstdError);
    EXPECT_TRUE(service.record().acks.empty());
    EXPECT_FALSE(dir.exists("fr/a.md"));
  }
}

TEST(Recv, CredentialsBecomeBasicAuthOnTheUpgrade) {
  TestService service;
  service.script({testservice::event(Kind::End)});
  testkit::TempDir dir;
  const std::string base = "http://us%65r:p%40ss@127.0.0.1:" + std::to_string(service.port()) + "/";
  PtyCapture pty;
  Received received;
  block_on(recv(base, "", {dir.path(), 0}, received));
  EXPECT_TRUE(received.written.empty());
  EXPECT_THAT(pty.stop(), HasSubstr("✅ 0 / 0"));
  const auto upgrade = service.record().upgrades.at(0);
  EXPECT_EQ(upgrade.header("authorization"), "Basic dXNlcjpwQHNz");
  EXPECT_EQ(upgrade.header("host"), "127.0.0.1:" + std::to_string(service.port()));
  EXPECT_EQ(upgrade.target, "/tran-");
}

std::string nested_text(const std::exception& e) {
  std::string out = e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& cause) {
    out += " | " + nested_text(cause);
  }
  return out;
}

TEST(Recv, RefusedConnectionEndsTheStreamWithoutCredentials) {
  const testkit::RefusingPort refusing;
  const std::uint16_t port = refusing.port();
  testkit::TempDir dir;
  const std::string base = "http://user:s3cret@127.0.0.1:" + std::to_string(port) + "/";
  try {
    Received received;
    block_on(recv(base, "t", {dir.path(), 1}, received));
    ADD_FAILURE() << "no error";
  } catch (const service::ConnectionError& e) {
    const std::string text = nested_text(e);
    EXPECT_THAT(text, HasSubstr("refused"));
    EXPECT_THAT(text, HasSubstr("ws://127.0.0.1:" + std::to_string(port) + "/tran-dA"));
    EXPECT_THAT(text, Not(HasSubstr("s3cret")));
    EXPECT_THAT(text, Not(HasSubstr("user")));
  }
}

}  // namespace
}  // namespace yarra
