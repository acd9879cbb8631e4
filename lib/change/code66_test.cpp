/*
 * Checks that enc66() and its decoders undo each other: first on fixed pairs, then on refused
 * characters and tight buffers, then on random input in both directions. Each leading zero byte is
 * one "!", so a run of zeros keeps its length. The fixed seed draws the same inputs on every run.
 */
#include <gtest/gtest.h>

#include <random>

#include "lib/change/change.h"

namespace yarra::change {
namespace {

using namespace std::string_literals;

TEST(Code66, EncodesTheWorkedExamples) {
  struct Case {
    std::string bytes;
    std::string code;
  };
  // The suffix s keeps zero bytes, at which a plain literal would end. The bytes 01 02 03 are
  // 66051 = 15*66*66 + 10*66 + 51, the digits C, 7 and l; 0x42 is 66, the first value to need two
  // digits.
  const Case cases[] = {
      {"", ""},        {"\x01\x02\x03", "C7l"}, {"\0"s, "!"},   {"\0\0\x01"s, "!!$"},
      {"\0\0"s, "!!"}, {"\x41", "z"},           {"\x42", "$!"}, {"\x80\xE2\xCF\xAA\x06\xD2\x09\x05", "2uotnvs7sBj"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enc66(c.bytes), c.code) << "code of " << testing::PrintToString(c.bytes);
    EXPECT_EQ(dec66(c.code), c.bytes) << "bytes of " << c.code;
  }
}

TEST(Code66, RefusesCharactersOutsideTheAlphabet) {
  for (std::string txt : {"#", "ab c", "a.b", "\xC3\xA9", "+", "x\n"}) {
    EXPECT_FALSE(dec66(txt)) << txt;
  }
}

TEST(Code66, DecodesIntoABufferOnlyWhatFits) {
  const std::string code = enc66("\0\x01\x02\x03\x04"s);
  char buf[5];
  EXPECT_EQ(dec66_to(code, buf, 5), 5u);
  EXPECT_EQ(std::string(buf, 5), "\0\x01\x02\x03\x04"s);
  EXPECT_EQ(dec66_to(code, buf, 4), k_not_code);
  // Two zero bytes do not fit in one, even though their number is 0.
  EXPECT_EQ(dec66_to("!!", buf, 1), k_not_code);
  EXPECT_EQ(dec66_to("", buf, 0), 0u);
}

TEST(Code66, RoundTripsRandomBytes) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    // Past 64 bytes the decoder's number no longer fits its stack buffer.
    std::string bytes(rng() % (i < 1500 ? 45 : 200), '\0');
    // Mostly zeros at the front now and then, to exercise the "!" prefix.
    for (auto& b : bytes) b = static_cast<char>(rng() % 3 == 0 ? 0 : rng());
    std::string code = enc66(bytes);
    EXPECT_EQ(code.find_first_of("# \t\n"), std::string::npos);
    ASSERT_EQ(dec66(code), bytes) << testing::PrintToString(bytes) << " -> " << code;
  }
  // Any text of the alphabet is the code of exactly one byte string.
  const std::string alphabet = "!$-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < 2000; ++i) {
    std::string code(rng() % 120, '!');
    for (auto& c : code) c = rng() % 4 == 0 ? '!' : alphabet[rng() % alphabet.size()];
    auto bytes = dec66(code);
    ASSERT_TRUE(bytes) << code;
    ASSERT_EQ(enc66(*bytes), code);
  }
}

}  // namespace
}  // namespace yarra::change
