/*
 * Checks the codec helpers against tables of fixed inputs and, for varints and Base64, against
 * pseudo-random data from generators with fixed seeds, so that a failure repeats. The varint
 * readers advance the view they are given, so readers compared on the same bytes get copies of
 * their own, and what is left in the view is checked along with the value. Refusals get as much
 * room as successes, since the formats allow one encoding for each value.
 */
#include <gtest/gtest.h>

#include <random>

#include "lib/codec/base64.h"
#include "lib/codec/quote.h"
#include "lib/codec/utf8.h"
#include "lib/codec/varint.h"

using namespace yarra::codec;

namespace {
// Builds a string from numbers, so that a zero byte is kept like any other.
std::string bytes(std::initializer_list<unsigned> li) {
  std::string s;
  for (auto b : li) s += static_cast<char>(b);
  return s;
}
}  // namespace

// Writes, measures and reads back each value. 127 is the last to fit one byte. 1234 is 9 * 128 +
// 82, so the low group 0x52 comes first with the continuation bit set, as 0xd2, and 0x09 follows.
TEST(Varint, EncodesShortestForm) {
  struct Case {
    u128 value;
    std::string encoded;
  } cases[] = {
      {0, bytes({0x00})},
      {1, bytes({0x01})},
      {127, bytes({0x7f})},
      {128, bytes({0x80, 0x01})},
      {1234, bytes({0xd2, 0x09})},
      {1700000000, bytes({0x80, 0xe2, 0xcf, 0xaa, 0x06})},
      {UINT64_MAX, bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
  };
  for (const auto& c : cases) {
    std::string out;
    put_varint(out, c.value);
    EXPECT_EQ(out, c.encoded) << static_cast<std::uint64_t>(c.value);
    EXPECT_EQ(varint_len(c.value), c.encoded.size());
    std::string_view in = out;
    EXPECT_EQ(read_varint128(in), c.value);
    EXPECT_TRUE(in.empty());
  }
}

TEST(Varint, RefusesTruncatedAndOverlongInput) {
  struct Case {
    std::string in;
    unsigned bits;
  } cases[] = {
      {"", 64},
      {bytes({0x80}), 64},
      {bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}), 64},        // tenth byte above 1
      {bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x81, 0x00}), 64},  // eleven bytes
      {std::string(18, '\xff') + bytes({0x04}), 128},                                   // nineteenth byte above 3
  };
  for (const auto& c : cases) {
    std::string_view in = c.in;
    EXPECT_FALSE(read_varint(in, c.bits)) << c.in.size();
    std::string_view in64 = c.in;
    // read_varint64 has its limit built in, so it is held only to the 64-bit cases.
    if (c.bits == 64) {
      EXPECT_FALSE(read_varint64(in64)) << c.in.size();
    }
  }
  // The largest value must still pass: eighteen bytes carry 126 bits and 0x03 the last two.
  std::string max128 = std::string(18, '\xff') + bytes({0x03});
  std::string_view in = max128;
  EXPECT_EQ(read_varint128(in), ~u128{0});
}

// Varints with more bytes behind them are read a word at a time.
TEST(Varint, ReadsRunsOfVarintsFollowedByOtherBytes) {
  std::mt19937_64 rng(3);
  for (int round = 0; round < 3000; ++round) {
    std::vector<u128> values(1 + rng() % 4);
    std::string buf;
    for (auto& v : values) {
      // Drawing the width first spreads the values over short and long varints, where plain
      // 128-bit numbers would nearly all take eighteen or nineteen bytes. Width 0 is handled apart
      // because a shift by 128 is undefined.
      const unsigned bits = rng() % 129;
      v = bits == 0 ? 0 : ((static_cast<u128>(rng()) << 64 | rng()) >> (128 - bits));
      put_varint(buf, v);
    }
    // Zero to nine bytes of tail vary how much input follows the last varint, so reads end in the
    // word loop as well as in the byte loop.
    const std::string tail(rng() % 10, static_cast<char>(rng()));
    buf += tail;
    std::string_view in = buf;
    for (u128 v : values) {
      // A 64-bit read fails on a wider value, so it works on a copy and leaves `in` at the start
      // of this varint for the 128-bit read.
      std::string_view in64 = in;
      std::string_view fast64 = in;
      const auto got64 = read_varint(in64, 64);
      ASSERT_EQ(got64.has_value(), v >> 64 == 0) << round;
      ASSERT_EQ(read_varint64(fast64).has_value(), got64.has_value()) << round;
      if (got64) {
        ASSERT_EQ(*got64, v) << round;
        ASSERT_EQ(fast64, in64) << round;
      }
      ASSERT_EQ(read_varint128(in), v) << round;
    }
    ASSERT_EQ(in, tail) << round;
  }
  // Too long for their width, also when more bytes follow.
  const std::string more(16, '\x01');
  // The extra bytes keep whole words available up to the limit. With nine 0xff and 0x02, the first
  // word yields eight bytes, the second would reach the tenth, and the byte loop takes over and
  // refuses the 0x02.
  for (const auto& [in_txt, bits] : {std::pair{std::string(9, '\xff') + bytes({0x02}) + more, 64u},
                                     std::pair{std::string(10, '\x80') + bytes({0x00}) + more, 64u},
                                     std::pair{std::string(18, '\xff') + bytes({0x04}) + more, 128u},
                                     std::pair{std::string(19, '\x80') + bytes({0x00}) + more, 128u}}) {
    std::string_view in = in_txt;
    EXPECT_FALSE(read_varint(in, bits)) << in_txt.size();
    std::string_view in64 = in_txt;
    if (bits == 64) {
      EXPECT_FALSE(read_varint64(in64)) << in_txt.size();
    }
  }
}

// Covers both short tails, a full group and leading zero bytes. 0xfb 0xff splits into 111110,
// 111111 and 1111 with two zero bits added, which are 62, 63 and 60: "-_8".
TEST(Base64Url, EncodesWithoutPadding) {
  struct Case {
    std::string bytes, txt;
  } cases[] = {{"", ""},
               {"a", "YQ"},
               {"ab", "YWI"},
               {"abc", "YWJj"},
               {bytes({0xfb, 0xff}), "-_8"},
               {bytes({0, 0}) + "Hello", "AABIZWxsbw"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_encode(c.bytes), c.txt);
    EXPECT_EQ(base64url_decode(c.txt), c.bytes) << c.txt;
  }
}

// "Y" fails on its length and "YR" on its unused bits, as it would otherwise decode to "a" just
// like "YQ". The others fail on "=", "+" or a space.
TEST(Base64Url, RefusesPaddedOrNonCanonicalText) {
  for (const char* txt : {"YQ==", "YQ=", "Y", "YR", "a+b/", "ab c"}) {
    EXPECT_FALSE(base64url_decode(txt)) << txt;
  }
}

TEST(Base64Url, RoundTripsRandomBytes) {
  std::mt19937 rng(7);
  for (int n = 0; n < 200; ++n) {
    std::string b(static_cast<std::size_t>(rng() % 40), '\0');
    for (auto& c : b) c = static_cast<char>(rng());
    EXPECT_EQ(base64url_decode(base64url_encode(b)), b);
  }
}

// Bad bytes before, inside and after the first eight-byte word.
TEST(Utf8, ChecksEveryPositionPastTheAsciiRun) {
  // Nineteen characters, two whole words and three more, so bytes appended to it lie past the
  // first two words, while a byte after "ab" sits in the first.
  const std::string ascii = "docs/guide/intro.md";
  struct Case {
    std::string txt;
    bool valid;
  };
  for (const auto& [txt, valid] : std::vector<Case>{
           {"", true},
           {ascii, true},
           {ascii + "\xc3\xa9", true},
           {"\xe4\xb8\xad" + ascii, true},
           {ascii + "\xff", false},
           {"ab\xfe" + ascii, false},
           {ascii + "\xe4\xb8", false},          // cut inside a character
           {ascii + "\xc0\xaf" + ascii, false},  // overlong "/"
           {ascii + "\xed\xa0\x80", false},      // a surrogate
       }) {
    EXPECT_EQ(is_utf8(txt), valid) << txt;
  }
}

// Quoted names stay one line of plain text; a U+0085 and a stray 0x85 byte
// must not look alike.
TEST(Quote, EscapesWhatWouldNotReadAsTyped) {
  struct Case {
    std::string txt, quoted, escaped;
  };
  // The third input states its length because it holds a NUL byte, which would otherwise end it.
  for (const auto& [txt, quoted, escaped] : std::vector<Case>{
           {"docs/a b.md", "\"docs/a b.md\"", "docs/a b.md"},
           {"a\\\"b", "\"a\\\\\\\"b\"", "a\\\"b"},
           {std::string("\t\n\r\0\x01", 5), "\"\\t\\n\\r\\0\\u{1}\"", "\\t\\n\\r\\0\\u{1}"},
           {"\xc2\x85\x85", "\"\\u{85}\\x85\"", "\\u{85}\\x85"},
           {"caf\u00e9.md", "\"caf\u00e9.md\"", "caf\u00e9.md"},
       }) {
    EXPECT_EQ(quote(txt), quoted);
    EXPECT_EQ(escape_controls(txt), escaped);
  }
}
