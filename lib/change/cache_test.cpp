#include "lib/change/cache.h"
#include "lib/change/change.h"

#include <gtest/gtest.h>

#include <random>

namespace yarra::change {
namespace {

using Parsed = std::optional<std::pair<std::string_view, Meta>>;

// parse_line() of `line`, checked against parse_padded_line() of the same
// line after `before` (padded with "#", which it must not take for the
// line's own).
Parsed parse_both(const std::string& line, std::string before = "") {
  before.insert(0, k_line_pad, '#');
  static std::string text;
  text = before + line;
  const Parsed slow = parse_line(line);
  const Parsed fast = parse_padded_line(std::string_view(text).substr(before.size()));
  EXPECT_EQ(fast.has_value(), slow.has_value()) << testing::PrintToString(line);
  if (fast && slow) {
    EXPECT_EQ(fast->first, slow->first) << testing::PrintToString(line);
    EXPECT_EQ(fast->second, slow->second) << testing::PrintToString(line);
  }
  return slow;
}

TEST(CacheLine, FormatsTheWorkedExample) {
  EXPECT_EQ(format_line("a.md", Meta{{1700000000, 1234}, 5}), "a.md#2uotnvs7sBj");
  EXPECT_EQ(format_line("epoch.md", Meta{{0, 0}, 0}), "epoch.md#!!!");
}

TEST(CacheLine, ReadsWhatItWrites) {
  const u128 big = ~u128{0};
  const Meta metas[] = {{{0, 0}, 0}, {{~0ull, ~0ull}, big}, {{1, 2}, u128{1} << 127}};
  for (const auto& meta : metas) {
    auto line = format_line("d/x#y.md", meta);
    auto parsed = parse_both(line);
    ASSERT_TRUE(parsed) << line;
    EXPECT_EQ(parsed->first, "d/x#y.md");
    EXPECT_EQ(parsed->second, meta) << line;
  }
}

TEST(CacheLine, SkipsDamagedLinesAndKeepsGoodOnes) {
  struct Case {
    std::string line;
    std::optional<std::string> key;  // none: skipped
  };
  const Case cases[] = {
      {"a.md#2uotnvs7sBj", "a.md"},
      {"a.md#2uotnvs7sBj \t\u00a0\u3000", "a.md"},  // trailing Unicode white space
      {"a#b.md#2uotnvs7sBj", "a#b.md"},             // split at the last "#"
      {"#2uotnvs7sBj", std::nullopt},
      {"<<<<<<< HEAD", std::nullopt},
      {">>>>>>> theirs#2uotnvs7sBj", std::nullopt},
      {"<a.md#2uotnvs7sBj", std::nullopt},
      {"=======", std::nullopt},  // no "#"
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"a.md#2uot nvs7sBj", std::nullopt},  // blank inside the code
      {"a.md#2uotnvs7sB.", std::nullopt},   // not in the alphabet
      {"a.md#", std::nullopt},              // no bytes at all
      {"a.md#C7l", "a.md"},                 // 01 02 03: three one-byte varints
      {"a.md#C7", std::nullopt},            // the bytes end inside a varint
      {"#a.md#C7l", std::nullopt},
      {"#a.md", std::nullopt},
      {"b.md#!!!", "b.md"},  // zeros
      {"x#", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_both(c.line);
    if (!c.key) {
      EXPECT_FALSE(parsed) << "line " << c.line;
    } else {
      ASSERT_TRUE(parsed) << "line " << c.line;
      EXPECT_EQ(parsed->first, *c.key) << "line " << c.line;
    }
  }
}

TEST(CacheLine, EnforcesTheVarintLimits) {
  auto line_of = [](std::string bytes) { return "k#" + enc66(bytes); };
  const std::string max64 = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01";  // 2^64 - 1 in ten bytes
  const std::string over64 = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02";
  const std::string eleven = std::string(10, '\x80') + std::string(1, '\0');
  const std::string max128 = std::string(18, '\xff') + "\x03";
  const std::string over128 = std::string(18, '\xff') + "\x04";
  const std::string twenty = std::string(19, '\x80') + std::string(1, '\0');

  struct Case {
    std::string bytes;
    bool ok;
  };
  const Case cases[] = {
      {max64 + max64 + max128, true},
      {over64 + "\x01\x01", false},
      {"\x01" + over64 + "\x01", false},
      {eleven + "\x01\x01", false},
      {"\x01\x01" + over128, false},
      {"\x01\x01" + twenty, false},
      {"\x01\x01\x01 trailing bytes are ignored", true},
      // Codes longer than a cache line's decode on the heap, to the same effect.
      {"\x01\x01\x01" + std::string(120, '\x7f'), true},
      {eleven + std::string(120, '\x01'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_both(line_of(c.bytes)).has_value(), c.ok) << testing::PrintToString(c.bytes);
  }
  auto parsed = parse_both(line_of(max64 + max64 + max128));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->second.len_ts.ts, ~0ull);
  EXPECT_EQ(parsed->second.hash, ~u128{0});
}

// The word-at-a-time reader decides each line as the plain one does: codes
// of every length around its window, varints that end early, late or out
// of bounds, leading zero bytes, stray characters, and the bytes before the
// line full of "#" and line ends.
TEST(CacheLine, PaddedReaderAgreesWithTheLineReader) {
  std::mt19937 rng(11);
  const std::string alphabet = "!$-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
  const std::string stray[] = {" ", "\t", "\r", "#", ".", "\x7f", "\xc3\xa9", "\u3000", "~", "\""};
  for (int i = 0; i < 20000; ++i) {
    std::string line = std::string("dir/") + static_cast<char>('a' + rng() % 26) + (rng() % 4 == 0 ? "#x.md" : ".md");
    if (rng() % 8 == 0) line = std::string(1, "<>#"[rng() % 3]) + line;
    line += '#';
    if (rng() % 2 == 0) {
      // The code of bytes like a cache line's, now and then with zeros in
      // front or the varints cut short.
      std::string bytes;
      const std::size_t n = rng() % 34;
      for (std::size_t b = 0; b < n; ++b) bytes += static_cast<char>(rng() % 3 == 0 ? rng() % 2 * 0x80 : rng());
      if (rng() % 6 == 0) bytes.insert(0, rng() % 4, '\0');
      line += enc66(bytes);
    } else {
      const std::size_t n = rng() % 46;
      for (std::size_t c = 0; c < n; ++c) line += alphabet[rng() % alphabet.size()];
    }
    if (rng() % 10 == 0) line.insert(line.size() - rng() % std::min<std::size_t>(line.size(), 6), stray[rng() % 10]);
    if (rng() % 10 == 0) line += stray[rng() % 3];
    std::string before(rng() % 50, '#');
    for (auto& c : before) c = rng() % 3 == 0 ? '#' : rng() % 2 ? '\n' : static_cast<char>(rng());
    parse_both(line, before);
  }
}

}  // namespace
}  // namespace yarra::change
