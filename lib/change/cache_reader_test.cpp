/*
 * Reads one cache with damaged, stale and repeated lines without helper threads, checks that
 * outcome against worked counts, then expects the same from reads with helpers. Each read builds a
 * new WorkMap, because read_cache() takes keys out of it. Pending positions index the unchanged
 * list, so the order of both matters.
 */
#include "change/cache_reader.h"

#include <gtest/gtest.h>

#include "change/cache.h"
#include "testkit/testkit.h"

namespace yarra::change {
namespace {

// Many lines, so that parsing spreads over several batches and threads.
TEST(CacheReader, HelperThreadsGiveTheSameOutcomeInLineOrder) {
  testkit::TempDir tmp;
  std::unordered_map<std::string, LenTs> map;
  std::string cache;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    std::string key = "dir" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".md";
    LenTs now{1600000000 + static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(i)};
    map[key] = now;
    // Every tenth cached time differs; every 1000th line is damaged.
    LenTs cached = i % 10 == 0 ? LenTs{now.ts - 1, now.len} : now;
    cache += i % 1000 == 7 ? key + "#not a code" : format_line(key, Meta{cached, static_cast<u128>(i)});
    cache += i % 3 ? "\n" : "\r\n";
    if (i == 500) cache += format_line(key, Meta{{1, 1}, 1}) + "\n";  // a repeated key counts once
  }
  cache += "\xff\n" + format_line("dir0/file0.md", Meta{}) + "\n";
  tmp.write("cache.yml", cache);

  auto read = [&](unsigned threads, std::vector<Pending>& pending) {
    WorkMap work(map);
    Diff out;
    read_cache(tmp / "cache.yml", work, out, pending, threads);
    std::size_t left = 0;
    work.for_each_left([&](std::string_view, const LenTs&) { ++left; });
    // A damaged line leaves its key in `work`: 20 left and 19980 taken make 20000.
    EXPECT_EQ(left + out.unchanged.size(), map.size());
    return out.unchanged;
  };
  std::vector<Pending> alone, helped;
  auto want = read(0, alone);
  ASSERT_EQ(want.size(), static_cast<std::size_t>(n - n / 1000));
  EXPECT_EQ(want[0].first, "dir0/file0.md");
  EXPECT_EQ(want[0].second.len_ts.ts, 1600000000u - 1);
  EXPECT_EQ(want[500].first, "dir16/file501.md");  // line 7 was damaged
  // Damaged lines have i ending in 7 and stale ones in 0, so no stale line is lost.
  EXPECT_EQ(alone.size(), static_cast<std::size_t>(n / 10));
  EXPECT_EQ(alone[1].at, 9u);

  // The cache fills five batches: one helper reaches its limit of two in flight mid-file, 4 and 15
  // never reach theirs.
  for (unsigned threads : {1u, 4u, 15u}) {
    helped.clear();
    EXPECT_EQ(read(threads, helped), want) << threads << " threads";
    ASSERT_EQ(helped.size(), alone.size());
    for (std::size_t i = 0; i < alone.size(); ++i) {
      EXPECT_EQ(helped[i].at, alone[i].at);
      EXPECT_EQ(helped[i].now, alone[i].now);
    }
  }
}

}  // namespace
}  // namespace yarra::change
