/*
 * Pins the language table's size and some of its indices, the expansion of an empty target list,
 * and the equality and hashing of FromTo.
 */
#include <gtest/gtest.h>

#include "lib/langs/from_to.h"
#include "lib/langs/lang.h"

using namespace yarra::langs;

TEST(LangIndex, FindsExactCodesOnly) {
  struct Case {
    const char* code;
    std::optional<std::uint32_t> index;
  } cases[] = {{"en", 0},
               {"zh", 1},
               {"zh-TW", 13},
               {"no", 20},
               {"iw", 19},
               {"lv", 45},
               {"EN", std::nullopt},
               {"zh_TW", std::nullopt},
               {"zh-tw", std::nullopt},
               {"", std::nullopt},
               {"yes", std::nullopt}};
  // Streaming the code names the failing row.
  for (const auto& c : cases) EXPECT_EQ(lang_index(c.code), c.index) << c.code;
  EXPECT_EQ(k_lang_li.size(), 46u);
}

TEST(FromTo, EmptyTargetsExpandToEveryOtherLanguage) {
  auto en = FromTo{0, {}}.to_lang_li();
  ASSERT_EQ(en.size(), 45u);
  EXPECT_EQ(en.front(), 1u);
  EXPECT_EQ(en.back(), 45u);

  // With source 1 the list runs 0, 2, 3 and on, which shows that the source is skipped in the
  // middle of the table too.
  auto zh = FromTo{1, {}}.to_lang_li();
  ASSERT_EQ(zh.size(), 45u);
  EXPECT_EQ(zh[0], 0u);
  EXPECT_EQ(zh[1], 2u);

  // An explicit list comes back unchanged, even when it contains the source.
  EXPECT_EQ((FromTo{0, {0, 1}}.to_lang_li()), (std::vector<std::uint32_t>{0, 1}));
}

TEST(FromTo, ComparesBothFields) {
  EXPECT_EQ((FromTo{0, {1}}), (FromTo{0, {1}}));
  EXPECT_NE((FromTo{0, {1}}), (FromTo{0, {}}));
  EXPECT_NE((FromTo{0, {1}}), (FromTo{2, {1}}));
  EXPECT_EQ(FromToHash{}(FromTo{0, {1, 2}}), FromToHash{}(FromTo{0, {1, 2}}));
}
