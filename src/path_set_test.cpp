#include "src/path_set.h"

#include <gtest/gtest.h>

#include <string>

namespace yarra {
namespace {

TEST(PathSet, FindsWhatWasInsertedOneByOneOrInBulk) {
  std::vector<std::string> owned;
  for (int i = 0; i < 20000; ++i)
    owned.push_back("dir" + std::to_string(i % 31) + "/page-" + std::to_string(i) + ".md");
  std::vector<std::string_view> even, odd;
  for (std::size_t i = 0; i < owned.size(); ++i) (i % 2 ? odd : even).push_back(owned[i]);

  PathSet set;
  EXPECT_FALSE(set.contains("a.md"));
  set.insert("");
  set.insert_all(even);
  set.insert_all(even);  // again: nothing changes
  for (std::size_t i = 0; i < 100; ++i) set.insert(odd[i]);

  EXPECT_TRUE(set.contains(""));
  auto got = set.contains_all(odd);
  for (std::size_t i = 0; i < odd.size(); ++i) ASSERT_EQ(got[i], i < 100) << odd[i];
  got = set.contains_all(even);
  for (std::size_t i = 0; i < even.size(); ++i) ASSERT_TRUE(got[i]) << even[i];
  EXPECT_FALSE(set.contains("dir0/page-0.m"));
  EXPECT_TRUE(set.contains_all({}).empty());
}

}  // namespace
}  // namespace yarra
