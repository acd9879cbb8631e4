#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>

#include "lib/change/change.h"
#include "lib/walk/snapshot.h"
#include "tests/testkit/testkit.h"

namespace yarra::change {
namespace {

std::vector<std::string> paths_of(const std::vector<Entry>& li) {
  std::vector<std::string> out;
  for (const auto& [key, meta] : li) out.emplace_back(key);
  std::sort(out.begin(), out.end());
  return out;
}

// Folders listed from a snapshot still have their files looked at one by
// one: an edit in place, which leaves the folder as it was, is found, and
// no other file is read.
TEST(CompareFromSnapshot, FindsAnEditInPlaceAndReadsNothingElse) {
  testkit::TempDir tmp;
  const std::string dir = tmp / "tree";
  const std::string cache = tmp / "en.yml";
  tmp.write("tree/a.md", "alpha");
  tmp.write("tree/d/b.md", "beta");
  tmp.write("tree/d/e/c.md", "gamma");
  compare(dir, cache).save();

  // Folders from long ago, in a snapshot that counts as taken later.
  const timespec old[2] = {{1577836800, 0}, {1577836800, 0}};
  for (const char* rel : {"", "/d", "/d/e"}) ASSERT_EQ(::utimensat(AT_FDCWD, (dir + rel).c_str(), old, 0), 0);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto since =
      std::make_unique<const walk::Snapshot>(walk::Snapshot::take(dir, {}, "all", (now.tv_sec + 10) * 1'000'000'000LL));
  walk::Options opt;
  opt.since = since.get();
  ASSERT_EQ(walk::walk(dir, opt, [](const walk::Found&) {}).replayed, 3u);

  tmp.write("tree/d/e/c.md", "gamma, edited in place");
  const auto opened = files_opened_for_hash();
  const Diff diff = compare(dir, cache, {}, 0, false, std::move(since));
  EXPECT_EQ(paths_of(diff.changed), (std::vector<std::string>{"d/e/c.md"}));
  EXPECT_EQ(paths_of(diff.unchanged), (std::vector<std::string>{"a.md", "d/b.md"}));
  EXPECT_EQ(files_opened_for_hash(), opened + 1);
}

}  // namespace
}  // namespace yarra::change
