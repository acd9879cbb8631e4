/*
 * Checks the decoding of results from hand-written wire bytes: the values read, the fields kept
 * from a message cut short and the exact text of each error. The last test encodes a result and
 * reads it back, tying the two directions together. The bytes are spelled out so that an error
 * shared by encoder and decoder cannot hide.
 */
#include "lib/proto_tran/decode.h"

#include <gtest/gtest.h>

#include "lib/proto_tran/service.h"

// Messages are built with designated initializers that leave the other
// fields at their defaults, which is the point.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace yarra::proto_tran {
namespace {

using namespace std::string_literals;

TEST(ProtoDecodeResult, Values) {
  struct Case {
    const char* name;
    std::string bytes;
    TranResult want;
  };
  // A key byte is the field number times 8 plus the wire type: 0x1a is field 3 with type 2, a
  // length and its bytes. The literals are split where text follows an escape, because a letter
  // such as "a" would be read as another hex digit. In the 32-bit case the varint 81 80 80 80 10
  // is 2^32 + 1, of which err keeps 1.
  const Case cases[] = {
      {"zero bytes give the defaults", "", {}},
      {"every field",
       "\x08\x07\x10\x02\x1a\x04"
       "a.md"
       "\x20\x0d\x2a\x03"
       "txt"s,
       {7, 2, "a.md", 13, "txt"}},
      {"id of 64 bits", "\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s, {.id = ~0ull}},
      {"err and lang take the low 32 bits", "\x10\x81\x80\x80\x80\x10\x20\x85\x80\x80\x80\x10"s, {.err = 1, .lang = 5}},
      {"a field seen twice keeps the last value", "\x20\x01\x1a\x01x\x20\x02\x1a\x01y"s, {.rel = "y", .lang = 2}},
      {"unknown fields of every wire type skipped",
       "\x32\x02zz\x38\x09\x41"
       "12345678"
       "\x4d"
       "1234"
       "\x00\x01\x08\x01"s,
       {.id = 1}},
      {"fields in any order", "\x2a\x01t\x08\x03"s, {.id = 3, .txt = "t"}},
  };
  for (const auto& c : cases) {
    TranResult r = decode_result(c.bytes);
    EXPECT_EQ(r.id, c.want.id) << c.name;
    EXPECT_EQ(r.err, c.want.err) << c.name;
    EXPECT_EQ(r.rel, c.want.rel) << c.name;
    EXPECT_EQ(r.lang, c.want.lang) << c.name;
    EXPECT_EQ(r.txt, c.want.txt) << c.name;
  }
}

// A result cut short: the fields before the cut, nothing of the one it
// falls into.
TEST(ProtoDecodeResult, HeadKeepsTheWholeFieldsBeforeTheCut) {
  // 19 bytes in all. A cut at 8 falls inside "a.md", of which 2 bytes are left, so rel stays empty
  // while id and err are kept. A cut at 1 leaves a key without its value.
  const std::string whole =
      "\x08\x07\x10\x02\x1a\x04"
      "a.md"
      "\x20\x0d\x2a\x05"
      "text!"s;
  struct Case {
    std::size_t cut;
    TranResult want;
  } const cases[] = {
      {whole.size(), {7, 2, "a.md", 13, "text!"}},
      {whole.size() - 1, {7, 2, "a.md", 13, ""}},
      {8, {.id = 7, .err = 2}},
      {1, {}},
  };
  for (const auto& c : cases) {
    TranResult r = decode_result_head(std::string_view(whole).substr(0, c.cut));
    EXPECT_EQ(r.id, c.want.id) << c.cut;
    EXPECT_EQ(r.err, c.want.err) << c.cut;
    EXPECT_EQ(r.rel, c.want.rel) << c.cut;
    EXPECT_EQ(r.lang, c.want.lang) << c.cut;
    EXPECT_EQ(r.txt, c.want.txt) << c.cut;
  }
}

TEST(ProtoDecodeResult, ErrorTexts) {
  // The texts are compared in full, so a change of wording in the reader fails here. A wrong wire
  // type for a known field is reported before its value is read, and the types 3, 4, 6 and 7 are
  // refused outright. In the invalid varint, the tenth byte is 2, which would set a bit past the
  // 64th.
  const std::pair<std::string, const char*> cases[] = {
      {"\x0a\x00"s, "expected wire_format Varint, found LengthDelimited, at \"TranResult\":1"},
      {"\x15"
       "1234"s,
       "expected wire_format Varint, found Fixed32, at \"TranResult\":2"},
      {"\x19"
       "12345678"s,
       "expected wire_format LengthDelimited, found Fixed64, at \"TranResult\":3"},
      {"\x28\x01"s, "expected wire_format LengthDelimited, found Varint, at \"TranResult\":5"},
      {"\x0b"s, "Unexpected tag type: 3"},
      {"\x0c"s, "Unexpected tag type: 4"},
      {"\x36"s, "Unexpected tag type: 6"},
      {"\x0f"s, "Unexpected tag type: 7"},
      {"\x08"s, "unexpected EOF"},
      {"\x08\x80"s, "unexpected EOF"},
      {"\x80"s, "unexpected EOF"},
      {"\x1a\x05"
       "abc"s,
       "unexpected EOF"},
      {"\x1a\x80"s, "unexpected EOF"},
      {"\x31"
       "1234567"s,
       "unexpected EOF"},
      {"\x35"
       "123"s,
       "unexpected EOF"},
      {"\x32\xff\xff\xff\xff\x0f"s, "unexpected EOF"},
      {"\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02"s, "invalid varint"},
      {"\x1a\x01\xff"s, "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\x2a\x04"
       "ab\xe2\x28"s,
       "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\x2a\x04"
       "a\xe2\x82\x28"s,
       "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\x2a\x03"
       "a\xe2\x82"s,
       "incomplete utf-8 byte sequence from index 1"},
      {"\x2a\x03\xed\xa0\x80"s, "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
      {"\x2a\x02\xc0\xaf"s, "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      // Past whole words of ASCII, the index still counts from the start.
      {"\x2a\x14"
       "0123456789abcdefghi\xff"s,
       "invalid utf-8 sequence of 1 bytes from index 19"},
      {"\x2a\x12"
       "0123456789abcdef\xe2\x82"s,
       "incomplete utf-8 byte sequence from index 16"},
      {"\x2a\x13"
       "\xc3\xa9"
       "0123456789abcdef\x80"s,
       "invalid utf-8 sequence of 1 bytes from index 18"},
  };
  for (const auto& [bytes, text] : cases) {
    try {
      decode_result(bytes);
      // Reached when decoding succeeds; without it a missing error would pass unnoticed.
      ADD_FAILURE() << "no error for " << text;
    } catch (const DecodeError& e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
}

TEST(ProtoDecodeResult, ValidUtf8Accepted) {
  // Mixes characters of one to four bytes with runs of ASCII, so the check has to move between the
  // two. The whole text must stay under 128 bytes, as its length is written below as a single
  // byte.
  std::string txt = "é二😀\x7f" + std::string(20, 'a') + "二" + std::string(7, 'b');
  EXPECT_EQ(decode_result("\x2a" + std::string(1, static_cast<char>(txt.size())) + txt).txt, txt);
}

TEST(ProtoEncodeResult, OmitsDefaultsAndDecodesBack) {
  EXPECT_EQ(encode(TranResult{}), "");
  // err, rel and txt hold their defaults and take no bytes; what remains is id 1 and lang 13.
  EXPECT_EQ(encode(TranResult{.id = 1, .lang = 13}), "\x08\x01\x20\x0d"s);
  TranResult r{~0ull, 5, "docs/a.md", 45, "text"};
  // The id with all bits set needs the longest varint, ten bytes.
  TranResult back = decode_result(encode(r));
  EXPECT_EQ(back.id, r.id);
  EXPECT_EQ(back.err, r.err);
  EXPECT_EQ(back.rel, r.rel);
  EXPECT_EQ(back.lang, r.lang);
  EXPECT_EQ(back.txt, r.txt);
}

}  // namespace
}  // namespace yarra::proto_tran
