/*
 * Tests the bar from outside, by what it reports as its message and by the bytes it writes. The
 * note tests drive a fake clock and draw on a pipe, which is no terminal, so only the message
 * matters there. The terminal tests draw on a pseudo-terminal, then split the captured output at
 * carriage returns and strip the escape codes to compare single drawings.
 */
#include "lib/progress/bar.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/progress/width.h"
#include "tests/testkit/pty.h"

namespace yarra::progress {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

TEST(PbarNote, ShowsAtMostOneMessagePerWallClockSecond) {
  system_clock::time_point now{};
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    // The clock captures `now` by reference, so each change below moves the bar's time.
    Bar bar(5, fds[1], [&] { return now; });
    now = system_clock::time_point(1'700'000'000s + 100ms);
    bar.note("first");
    now += 400ms;
    bar.note("second");
    now += 400ms;
    bar.note("third");
    EXPECT_EQ(bar.msg(), "first");
    // The notes so far came at 100, 500 and 900 ms of one second; this step reaches 1100 ms, which
    // is the next one.
    now += 200ms;
    bar.note("fourth");
    EXPECT_EQ(bar.msg(), "fourth");
  }
  close(fds[0]);
  close(fds[1]);
}

TEST(PbarNote, ClocksOutsideTheSecondRangeDoNotCrash) {
  system_clock::time_point now = system_clock::time_point(-5s);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    Bar bar(1, fds[1], [&] { return now; });
    bar.note("before 1970");  // second 0, the same as at creation
    EXPECT_EQ(bar.msg(), "");
    // 200 years of 365 days are 6,307,200,000 seconds, more than the 4,294,967,295 that fit in 32
    // bits.
    now = system_clock::time_point(std::chrono::hours(24 * 365 * 200));
    bar.note("far future");
    EXPECT_EQ(bar.msg(), "far future");
    now += 1h;
    bar.note("later still");  // capped to the same second
    EXPECT_EQ(bar.msg(), "far future");
  }
  close(fds[0]);
  close(fds[1]);
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // A read interrupted by a signal is tried again; the end of the data or another error returns
    // what has come so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

TEST(PbarOutput, WritesNothingWhenNotATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    Bar ended(2, fds[1]);
    ended.step();
    ended.note("✅ a.md → zh");
    ended.print("❌ b.md → de : failed");
    std::this_thread::sleep_for(250ms);  // past a timer tick
    ended.end("✅ 1 / 2");
    Bar dropped(2, fds[1]);
    dropped.print("❌ c.md → fr : failed");
  }
  // read_all stops only at the end of the data, which a pipe reports once its write end is closed.
  close(fds[1]);
  EXPECT_EQ(read_all(fds[0]), "");
  close(fds[0]);
}

using testkit::Pty;

// The text of a terminal line without colour and erase codes.
std::string plain(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b') {
      while (i < s.size() && !std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
      // `i` stands on the letter that ends the code, and the loop's own ++i steps over it: of
      // "\x1b[32m" nothing is left.
      continue;
    }
    out += s[i];
  }
  return out;
}

// The drawings of the bar: the pieces between carriage returns.
std::vector<std::string> draws(const std::string& out) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= out.size()) {
    std::size_t end = out.find('\r', start);
    if (end == std::string::npos) end = out.size();
    // Empty pieces are left out: "\rab\r\n" gives "ab" and "\n".
    if (end > start) pieces.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

class PbarTerminal : public ::testing::Test {
 protected:
  // A NO_COLOR inherited from the environment would make the colour checks fail.
  void SetUp() override { unsetenv("NO_COLOR"); }
};

TEST_F(PbarTerminal, DrawsTheBarAndPrintedLinesAndLeavesTheFinalMessage) {
  Pty pty(60);
  {
    Bar bar(2, pty.fd());
    bar.step();
    bar.print("❌ a.md → zh : boom");
    bar.step();
    bar.note("✅ b.md → de");
    bar.end("✅ 1 / 2");
  }
  std::string out = pty.output();
  EXPECT_NE(out.find("\r\x1b[K❌ a.md → zh : boom\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[32m"), std::string::npos) << out;

  auto pieces = draws(out);
  ASSERT_GE(pieces.size(), 2u);
  // The last piece is the newline that leaves the bar standing, so the final drawing is the one
  // before it.
  const std::string last = plain(pieces[pieces.size() - 2]);
  // The 60 columns are used up exactly: 9 for the message and its space, the check mark being two
  // wide, 28 for the bar and 23 for the percentage and times.
  EXPECT_EQ(last.rfind("✅ 1 / 2 " + std::string(28, '='), 0), 0u) << last;
  EXPECT_NE(last.find(" 100%   00:00:00 ETA 0s"), std::string::npos) << last;
  EXPECT_EQ(pieces.back(), "\n");  // the bar stays, the cursor moves below it
  for (const auto& p : pieces) EXPECT_LE(display_width(plain(p)), 60u) << p;
}

TEST_F(PbarTerminal, DroppedBarStaysWithoutTheFinalMessage) {
  Pty pty(80);
  {
    Bar bar(4, pty.fd());
    bar.step();
    std::this_thread::sleep_for(700ms);  // a few timer ticks move the spinner
  }
  std::string out = pty.output();
  EXPECT_NE(out.find("⠉"), std::string::npos) << out;
  auto pieces = draws(out);
  ASSERT_GE(pieces.size(), 2u);
  // One step of four is 25%.
  EXPECT_NE(plain(pieces[pieces.size() - 2]).find(" 25% "), std::string::npos) << out;
  EXPECT_EQ(pieces.back(), "\n");
}

TEST_F(PbarTerminal, ManyStepsDrawAtMostTwentyTimesASecond) {
  Pty pty(80);
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration spent;
  {
    Bar bar(100000, pty.fd());
    for (int k = 0; k < 100000; ++k) bar.step();
    spent = std::chrono::steady_clock::now() - start;
  }
  auto pieces = draws(pty.output());
  // Both divisions give whole numbers: a run of one second allows 20 draws for steps, 5 for timer
  // ticks and 3 more, 28 in all.
  auto allowed = spent / 50ms + spent / 200ms + 3;  // the first draw, the last one and the newline
  EXPECT_LE(static_cast<long>(pieces.size()), static_cast<long>(allowed));
}

TEST_F(PbarTerminal, NoColorLeavesOnlyTheEraseCode) {
  setenv("NO_COLOR", "1", 1);
  Pty pty(80);
  {
    Bar bar(1, pty.fd());
    bar.end("done");
  }
  std::string out = pty.output();
  // These prefixes begin the normal and bright foreground colours; the erase code "\x1b[K" matches
  // neither.
  EXPECT_EQ(out.find("\x1b[3"), std::string::npos) << out;
  EXPECT_EQ(out.find("\x1b[9"), std::string::npos) << out;
  EXPECT_NE(out.find("done "), std::string::npos) << out;
}

}  // namespace
}  // namespace yarra::progress
