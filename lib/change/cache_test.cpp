#include "lib/change/cache.h"
#include "lib/change/change.h"

#include <gtest/gtest.h>

namespace yarra::change {
namespace {

TEST(CacheLine, FormatsTheWorkedExample) {
  EXPECT_EQ(format_line("a.md", Meta{{1700000000, 1234}, 5}), "a.md#2uotnvs7sBj");
  EXPECT_EQ(format_line("epoch.md", Meta{{0, 0}, 0}), "epoch.md#!!!");
}

TEST(CacheLine, ReadsWhatItWrites) {
  const u128 big = ~u128{0};
  const Meta metas[] = {{{0, 0}, 0}, {{~0ull, ~0ull}, big}, {{1, 2}, u128{1} << 127}};
  for (const auto& meta : metas) {
    auto line = format_line("d/x#y.md", meta);
    auto parsed = parse_line(line);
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
    auto parsed = parse_line(c.line);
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
    EXPECT_EQ(parse_line(line_of(c.bytes)).has_value(), c.ok) << testing::PrintToString(c.bytes);
  }
  auto parsed = parse_line(line_of(max64 + max64 + max128));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->second.len_ts.ts, ~0ull);
  EXPECT_EQ(parsed->second.hash, ~u128{0});
}

}  // namespace
}  // namespace yarra::change
