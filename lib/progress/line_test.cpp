/*
 * Checks the formatting of the progress line together with the width and clean-up helpers it is
 * built on. The line cases compare whole strings, so a change to the spacing or the order of the
 * parts shows up at once. Everything is computed from fixed inputs, without a clock or a terminal.
 */
#include "lib/progress/line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "lib/progress/width.h"

namespace yarra::progress {
namespace {

using std::chrono::seconds;

// Builds the expected bars on its own, so that they do not depend on the code under test.
std::string rep(std::string_view s, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += s;
  return out;
}

struct LineCase {
  const char* name;
  std::uint64_t pos;
  std::uint64_t len;
  seconds elapsed;
  std::size_t width;
  const char* msg;
  std::string want;
};

TEST(FormatLine, FillsTheWidthLeftByTheOtherParts) {
  // In the half done case the other parts take 26 of the 40 columns: 3 for the message, 5 for the
  // percentage, 1 for the spinner and 17 for the times. The 14 left are 7 done, the tip and 6 to
  // do.
  const LineCase cases[] = {
      {"none done", 0, 10, seconds(0), 40, "ok", "ok >" + rep("─", 15) + " 0% ⠁ 00:00:00 ETA 0s"},
      {"half done", 5, 10, seconds(10), 40, "ok", "ok " + rep("=", 7) + ">" + rep("─", 6) + " 50% ⠁ 00:00:10 ETA 10s"},
      {"all done", 10, 10, seconds(61), 40, "ok", "ok " + rep("=", 14) + " 100% ⠁ 00:01:01 ETA 0s"},
      {"beyond the length", 12, 10, seconds(61), 40, "ok", "ok " + rep("=", 14) + " 100% ⠁ 00:01:01 ETA 0s"},
      {"length zero", 0, 0, seconds(0), 40, "ok", "ok " + rep("=", 14) + " 100% ⠁ 00:00:00 ETA 0s"},
      {"a day elapsed", 1, 2, seconds(86400 + 3661), 40, "ok",
       "ok " + rep("=", 6) + ">" + rep("─", 5) + " 50% ⠁ 1d 01:01:01 ETA 1d"},
      {"wide message", 0, 1, seconds(0), 40, "✅ a.md → zh", "✅ a.md → zh >" + rep("─", 5) + " 0% ⠁ 00:00:00 ETA 0s"},
      {"narrow terminal", 0, 10, seconds(0), 10, "ok", "ok  0% ⠁ 0"},
      {"message wider than the terminal", 0, 10, seconds(0), 3, "ab✅", "ab"},
      {"empty message", 10, 10, seconds(0), 30, "", " " + rep("=", 6) + " 100% ⠁ 00:00:00 ETA 0s"},
  };
  for (const auto& c : cases) {
    LineInput in{c.pos, c.len, c.elapsed, c.msg, "⠁", false};
    Line line = format_line(in, c.width);
    EXPECT_EQ(line.txt, c.want) << c.name;
    // The wanted text has no colour codes here, so its display width is the column count to
    // expect.
    EXPECT_EQ(line.cols, display_width(c.want)) << c.name;
    EXPECT_LE(line.cols, c.width) << c.name;
  }
}

TEST(FormatLine, ColoursTheBarAndSpinnerWithoutCountingTheCodes) {
  LineInput in{5, 10, seconds(10), "ok", "⠁", true};
  Line line = format_line(in, 40);
  EXPECT_EQ(line.txt,
            "ok \x1b[32m=======>\x1b[0m\x1b[90m" + rep("─", 6) + "\x1b[0m 50% \x1b[33m⠁\x1b[0m 00:00:10 ETA 10s");
  // The escape codes make the string longer, yet the count stays at the 40 visible columns.
  EXPECT_EQ(line.cols, 40u);
}

TEST(Percent, TruncatesAndClamps) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(percent(1, 3), 33u);
  EXPECT_EQ(percent(2, 3), 66u);
  // Multiplying by 100 in 64 bits would overflow here, and rounding would give 100 too early.
  EXPECT_EQ(percent(max - 1, max), 99u);
  EXPECT_EQ(percent(max, 1), 100u);
}

TEST(FmtEta, OneWholeNumberAndOneUnit) {
  // 1 of 3 after 50000 s leaves 100000 s, shown as "1d". With nothing done there is no rate to go
  // by, and the result is "0s".
  struct {
    std::uint64_t pos, len;
    seconds elapsed;
    const char* want;
  } cases[] = {
      {0, 10, seconds(5), "0s"},   {1, 2, seconds(12), "12s"},   {1, 2, seconds(59), "59s"}, {1, 2, seconds(200), "3m"},
      {1, 2, seconds(7300), "2h"}, {1, 3, seconds(50000), "1d"}, {5, 5, seconds(100), "0s"}, {7, 5, seconds(100), "0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_eta(c.pos, c.len, c.elapsed), c.want) << c.pos << "/" << c.len;
}

TEST(DisplayWidth, CountsWideAndZeroWidthCharacters) {
  EXPECT_EQ(display_width("a.md"), 4u);
  EXPECT_EQ(display_width("✅❌"), 4u);
  EXPECT_EQ(display_width("中文"), 4u);
  EXPECT_EQ(display_width("é"), 1u);  // e + combining acute
  EXPECT_EQ(display_width("→─⠁"), 3u);
  EXPECT_EQ(display_width("\xff\xfe"), 2u);  // invalid bytes count one each
  EXPECT_EQ(display_width("\xe2\x9c"), 2u);  // truncated sequence
}

TEST(Printable, ReplacesControlCharacters) {
  EXPECT_EQ(printable("a\x1b[2Jb\nc"), "a?[2Jb?c");
  EXPECT_EQ(printable("a\nb\tc\rd", "\n\t"), "a\nb\tc?d");
  // U+009B is a control character stored in two bytes; it becomes a single "?".
  EXPECT_EQ(printable("✅ \xc2\x9b"), "✅ ?");
  // U+2028, U+202E, U+2066, U+200F, U+061C; U+200D (a joiner in emoji) stays.
  EXPECT_EQ(printable("a\u2028b\u202Ec\u2066d\u200Fe\u061Cf\u200Dg"), "a?b?c?d?e?f\u200Dg");
}

}  // namespace
}  // namespace yarra::progress
