#include "lib/change/cache_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/change/cache.h"
#include "tests/testkit/testkit.h"

namespace yarra::change {
namespace {

// Many lines, so that parsing spreads over several batches and threads.
TEST(CacheIndex, HelperThreadsGiveTheSameLinesInOrder) {
  testkit::TempDir tmp;
  std::string cache;
  const int n = 20000;
  auto key_of = [](int i) { return "dir" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".md"; };
  for (int i = 0; i < n; ++i) {
    // Every 1000th line is damaged; line feeds and carriage returns mix.
    cache += i % 1000 == 7
                 ? key_of(i) + "#not a code"
                 : format_line(key_of(i), Meta{{1600000000, static_cast<std::uint64_t>(i)}, static_cast<u128>(i)});
    cache += i % 3 ? "\n" : "\r\n";
    if (i == 500) cache += format_line(key_of(i), Meta{{1, 1}, 1}) + "\n";  // a repeated key
  }
  cache += "\xff\n" + format_line("after/the/stop.md", Meta{}) + "\n";
  tmp.write("cache.yml", cache);

  CacheIndex alone = CacheIndex::read(tmp / "cache.yml", 0);
  const auto& lines = alone.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(n - n / 1000 + 1));
  EXPECT_EQ(lines[0].key, "dir0/file0.md");
  EXPECT_EQ(lines[7].key, key_of(8));
  EXPECT_EQ(alone.find("after/the/stop.md", key_hash("after/the/stop.md")), CacheIndex::k_none);
  EXPECT_EQ(alone.find(key_of(7), key_hash(key_of(7))), CacheIndex::k_none);
  // The first line of a repeated key is the one found.
  std::uint32_t at = alone.find(key_of(500), key_hash(key_of(500)));
  ASSERT_NE(at, CacheIndex::k_none);
  EXPECT_EQ(lines[at].meta.hash, 500u);
  EXPECT_EQ(lines[at + 1].meta.hash, 1u);

  for (unsigned helpers : {1u, 4u, 15u}) {
    CacheIndex helped = CacheIndex::read(tmp / "cache.yml", helpers);
    ASSERT_EQ(helped.lines().size(), lines.size()) << helpers << " helpers";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(helped.lines()[i].key, lines[i].key) << i;
      ASSERT_EQ(helped.lines()[i].meta, lines[i].meta) << i;
    }
    EXPECT_EQ(helped.find(key_of(500), key_hash(key_of(500))), at);
  }
}

// A cache this program saved is searched by key; any other order, or a
// repeated key, falls back to hashing. Every hint must find the same line.
TEST(CacheIndex, FindsTheFirstLineOfAKeyInAnyOrderFromAnyHint) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    bool sorted;
  } cases[] = {
      {"sorted", {"a.md", "b/a.md", "b/c.md", "b/c.md.md", "c.md"}, true},
      {"out of order", {"b.md", "a.md", "c.md"}, false},
      {"a key repeated", {"a.md", "b.md", "b.md", "c.md"}, false},
      // "a!" sorts before "a#" as a line, after "a" as a key.
      {"sorted as lines only", {"a!", "a"}, false},
      {"one line", {"a.md"}, true},
  };
  for (const auto& c : cases) {
    testkit::TempDir tmp;
    std::string cache;
    for (std::size_t i = 0; i < c.keys.size(); ++i) cache += format_line(c.keys[i], Meta{{1, i}, i}) + "\n";
    tmp.write("cache.yml", cache);
    for (unsigned helpers : {0u, 2u}) {
      const CacheIndex index = CacheIndex::read(tmp / "cache.yml", helpers);
      EXPECT_EQ(index.sorted(), c.sorted) << c.what;
      for (const std::string& key : c.keys) {
        const std::uint32_t first = index.find(key, key_hash(key));
        ASSERT_NE(first, CacheIndex::k_none) << c.what << ": " << key;
        EXPECT_EQ(index.lines()[first].key, key) << c.what;
        EXPECT_EQ(index.lines()[first].meta.len_ts.len, std::find(c.keys.begin(), c.keys.end(), key) - c.keys.begin())
            << c.what << ": " << key;
        EXPECT_TRUE(index.first_of_key(first)) << c.what << ": " << key;
        if (!index.sorted()) continue;
        for (std::uint32_t near = 0; near <= c.keys.size() + 1; ++near)
          EXPECT_EQ(index.find_near(key, near), first) << c.what << ": " << key << " from " << near;
      }
      EXPECT_EQ(index.find("b.mc", key_hash("b.mc")), CacheIndex::k_none) << c.what;
      EXPECT_EQ(index.find("zz", key_hash("zz")), CacheIndex::k_none) << c.what;
    }
  }
}

TEST(CacheIndex, LastLineNeedsNoLineFeed) {
  testkit::TempDir tmp;
  tmp.write("cache.yml", format_line("a.md", Meta{{1, 2}, 3}) + "\n" + format_line("b.md", Meta{{4, 5}, 6}));
  CacheIndex index = CacheIndex::read(tmp / "cache.yml", 0);
  ASSERT_EQ(index.lines().size(), 2u);
  EXPECT_EQ(index.lines()[1].key, "b.md");
  EXPECT_EQ(index.lines()[1].meta, (Meta{{4, 5}, 6}));
}

TEST(CacheIndex, EmptyFileHasNoLines) {
  testkit::TempDir tmp;
  tmp.write("cache.yml", "");
  CacheIndex index = CacheIndex::read(tmp / "cache.yml", 2);
  EXPECT_TRUE(index.lines().empty());
  EXPECT_EQ(index.find("a.md", key_hash("a.md")), CacheIndex::k_none);
  EXPECT_THROW(CacheIndex::read(tmp / "missing.yml", 0), std::system_error);
}

}  // namespace
}  // namespace yarra::change
