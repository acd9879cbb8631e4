/*
 * Checks PathSet's answers for single and bulk lookups, with paths inserted singly, in bulk and
 * twice. The second test asks one set of members in several orders, so that both the comparison by
 * order and the hash table have to answer, and compares the results with a standard set and with
 * contains().
 */
#include "src/path_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>

namespace yarra {
namespace {

TEST(PathSet, FindsWhatWasInsertedOneByOneOrInBulk) {
  std::vector<std::string> owned;
  for (int i = 0; i < 20000; ++i)
    owned.push_back("dir" + std::to_string(i % 31) + "/page-" + std::to_string(i) + ".md");
  // Views are taken once `owned` is full, as growing it could move the strings they point into.
  std::vector<std::string_view> even, odd;
  for (std::size_t i = 0; i < owned.size(); ++i) (i % 2 ? odd : even).push_back(owned[i]);

  PathSet set;
  // Nothing is inserted yet, so there is no table to probe; the inserts that follow must still be
  // seen by later lookups.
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
  // One character short of dir0/page-0.md, which is a member.
  EXPECT_FALSE(set.contains("dir0/page-0.m"));
  EXPECT_TRUE(set.contains_all({}).empty());
}

// Lookups in bulk find by order what they can and hash the rest: every
// arrangement of the paths asked for must give the same answers.
TEST(PathSet, BulkLookupsAgreeWhateverTheOrder) {
  std::vector<std::string> owned;
  for (int i = 0; i < 30000; ++i) owned.push_back("d" + std::to_string(i % 53) + "/p" + std::to_string(i) + ".md");
  std::vector<std::string_view> all(owned.begin(), owned.end());
  // The set holds the first 20000 but every 9th; the rest are strangers.
  std::vector<std::string_view> members;
  // Leaves out places 4, 13, 22 and so on, so that single strangers sit between runs of eight
  // members.
  for (std::size_t i = 0; i < 20000; ++i) {
    if (i % 9 != 4) members.push_back(all[i]);
  }
  const std::unordered_set<std::string_view> reference(members.begin(), members.end());

  struct Case {
    const char* name;
    std::vector<std::string_view> asked;
  };
  std::vector<Case> cases = {{"in insertion order", members}, {"with strangers among them", all}};
  std::vector<std::string_view> reversed(members.rbegin(), members.rend());
  cases.push_back({"reversed", reversed});
  std::vector<std::string_view> shifted(all.begin() + 25000, all.end());  // 5000 strangers first
  shifted.insert(shifted.end(), members.begin(), members.end());
  cases.push_back({"behind 5000 strangers", shifted});
  // The next path asked for is three places on, beyond the two that the comparison by order tries.
  std::vector<std::string_view> sparse;
  for (std::size_t i = 0; i < members.size(); i += 3) sparse.push_back(members[i]);
  cases.push_back({"every third", sparse});

  for (const auto& c : cases) {
    // A new set each time, so that no table is there yet when the bulk lookup starts.
    PathSet set;
    set.insert_all(members);
    const auto got = set.contains_all(c.asked);
    ASSERT_EQ(got.size(), c.asked.size()) << c.name;
    for (std::size_t i = 0; i < c.asked.size(); ++i) {
      ASSERT_EQ(got[i] != 0, reference.contains(c.asked[i])) << c.name << ": " << c.asked[i];
      // Stricter than the line above: the value must be exactly 0 or 1, so a place left at
      // k_unknown, which is 2, fails here.
      ASSERT_EQ(got[i], set.contains(c.asked[i])) << c.name << ": " << c.asked[i];
    }
  }
}

}  // namespace
}  // namespace yarra
