/*
 * Checks the request encoding from three sides: exact bytes for small messages, a round trip
 * through decode_tran, and agreement between the plain and the compressed encodings. encode() is
 * the reference for the compressed forms, whose frames must decompress to its bytes and declare
 * their length. The last test gives a group files of other sizes than its head announced and
 * expects a throw.
 */
#include "lib/proto_tran/encode.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <algorithm>
#include <utility>

#include "lib/proto_tran/error.h"
#include "lib/proto_tran/service.h"
#include "lib/proto_tran/zstd.h"

// Messages are built with designated initializers that leave the other
// fields at their defaults, which is the point.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace yarra::proto_tran {
namespace {

using namespace std::string_literals;

TEST(ProtoEncode, SmallMessagesExactBytes) {
  struct Case {
    const char* name;
    Tran tran;
    std::string bytes;
  };
  // The literals are split where a hex digit follows an escape, since \x01a would be read as one
  // escape, and take the s suffix where they hold a NUL, which would otherwise cut them short. In
  // the third case the length 0x0f is 15: five bytes of packed to_li (200 takes two, c8 01), two
  // for the empty RelTxt and eight for the other.
  const Case cases[] = {
      {"empty request", {}, ""},
      {"yml filetype is 08 01, md nothing",
       {.update_li = {{.filetype = Filetype::Yml, .from = 0, .txt_key = "k", .lang_txt_li = {}},
                      {.filetype = Filetype::Md, .from = 2, .txt_key = "", .lang_txt_li = {}}}},
       "\x0a\x05\x08\x01\x1a\x01k"
       "\x0a\x02\x10\x02"s},
      {"from 0 absent, to_li packed, empty RelTxt written",
       {.tran_li = {{.from = 0, .to_li = {1, 200}, .rel_txt_li = {{}, {"a", "b"}}}}},
       "\x12\x0f"
       "\x12\x03\x01\xc8\x01"
       "\x1a\x00"
       "\x1a\x06\x0a\x01"
       "a"
       "\x12\x01"
       "b"s},
      {"empty strings kept in key_li and val_li, empty Dict written",
       {.term_li = {{.lang = 3, .key_li = {"", "k"}, .val_li = {"v", ""}, .dict_li = {{}}}}},
       "\x1a\x0e"
       "\x08\x03"
       "\x12\x00\x12\x01k"
       "\x1a\x01v\x1a\x00"
       "\x22\x00"s},
      {"empty UpdateLi and LangTxt written",
       {.update_li = {{.filetype = Filetype::Md, .from = 0, .txt_key = "", .lang_txt_li = {{}}}}},
       "\x0a\x02\x22\x00"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.tran), c.bytes) << c.name;
    EXPECT_EQ(size(c.tran), c.bytes.size()) << c.name;
  }
}

TEST(ProtoEncode, LongLengthPrefixes) {
  // A text of 200 bytes needs a two-byte length, and its RelTxt and TranLi too.
  Tran tran{.tran_li = {{.from = 1, .to_li = {}, .rel_txt_li = {{"r", std::string(200, 'x')}}}}};
  std::string bytes = encode(tran);
  ASSERT_EQ(bytes.size(), size(tran));
  // From the inside out: rel takes 3 bytes and txt 1 + 2 + 200, so the RelTxt is 206 (ce 01); with
  // its 3-byte header and the 2 bytes of from, the TranLi is 211 (d3 01).
  EXPECT_EQ(bytes.substr(0, 9), "\x12\xd3\x01\x08\x01\x1a\xce\x01\x0a"s);
  EXPECT_EQ(decode_tran(bytes).tran_li.at(0).rel_txt_li.at(0).txt, std::string(200, 'x'));
}

TEST(ProtoEncode, DecodesBackToTheSameRequest) {
  Tran tran{
      .update_li =
          {{.filetype = Filetype::Yml, .from = 4, .txt_key = "\x00\xff\x10"s, .lang_txt_li = {{1, "un"}, {13, "二"}}}},
      .tran_li = {{.from = 0, .to_li = {}, .rel_txt_li = {{"docs/a.md", "# A\n"}}},
                  {.from = 1, .to_li = {0, 2, 45}, .rel_txt_li = {{"b.yml", "k: v\n"}, {"c.md", ""}}}},
      .term_li = {{.lang = 0,
                   .key_li = {"a", ""},
                   .val_li = {"", "b"},
                   .dict_li = {{.lang = 1, .key_li = {"x"}, .val_li = {"y"}}, {}}}},
  };
  Tran back = decode_tran(encode(tran));
  // The message structs have no operator==, so their encodings are compared. A field that encode()
  // dropped would be missing from both sides, hence the checks of single fields below.
  EXPECT_EQ(encode(back), encode(tran));
  ASSERT_EQ(back.update_li.size(), 1u);
  EXPECT_EQ(back.update_li[0].txt_key, "\x00\xff\x10"s);
  EXPECT_EQ(back.update_li[0].lang_txt_li[1].txt, "二");
  ASSERT_EQ(back.tran_li.size(), 2u);
  EXPECT_EQ(back.tran_li[1].to_li, (std::vector<std::uint32_t>{0, 2, 45}));
  EXPECT_EQ(back.tran_li[1].rel_txt_li[1].rel, "c.md");
  ASSERT_EQ(back.term_li.size(), 1u);
  EXPECT_EQ(back.term_li[0].key_li, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(back.term_li[0].dict_li.size(), 2u);
}

// Texts longer than the encoder's pieces, and more of them than one job
// of the compressor takes.
TEST(ProtoEncode, CompressedAsItIsEncodedIsTheSameEncoding) {
  Tran big{
      .update_li = {{.filetype = Filetype::Yml, .from = 1, .txt_key = "k", .lang_txt_li = {{2, "edit"}}}},
      .tran_li = {{.from = 0, .to_li = {1, 2}, .rel_txt_li = {}}, {.from = 1, .to_li = {}, .rel_txt_li = {}}},
      .term_li = {{.lang = 0, .key_li = {"a"}, .val_li = {"b"}, .dict_li = {{.lang = 1, .key_li = {}, .val_li = {}}}}}};
  for (int i = 0; i < 60; ++i) {
    std::string txt(300'000 + i, static_cast<char>('a' + i % 26));
    // Breaks up the run of one letter with a digit every 97 bytes: for i = 0 they go 0, 7, 4, 1.
    for (std::size_t at = 0; at < txt.size(); at += 97) txt[at] = static_cast<char>('0' + (at + i) % 10);
    big.tran_li[i % 2].rel_txt_li.push_back({"docs/" + std::to_string(i) + ".md", std::move(txt)});
  }
  for (int i = 0; i < 2000; ++i)
    big.tran_li[0].rel_txt_li.push_back({std::to_string(i) + ".yml", "k: " + std::to_string(i)});
  const Tran small{.update_li = {}, .tran_li = {{.from = 3, .to_li = {}, .rel_txt_li = {{"a.md", ""}, {"", "b"}}}}};
  for (const Tran& tran : {big, small, Tran{}}) {
    const std::string whole = encode(tran);
    const std::string z = encode_compressed(tran);
    EXPECT_EQ(ZSTD_getFrameContentSize(z.data(), z.size()), whole.size());
    // EXPECT_EQ would print both strings, megabytes long, on a failure.
    EXPECT_TRUE(decompress(z) == whole) << whole.size();

    // The groups' files asked for a few at a time: still one TranLi per
    // group, and a frame that tells its size.
    Tran rest = tran;
    std::vector<TranLi> groups = std::move(rest.tran_li);
    // A moved-from vector has no guaranteed contents, and groups left here would be encoded ahead
    // of those from the heads.
    rest.tran_li.clear();
    std::vector<TranLiHead> heads;
    for (const auto& li : groups) {
      TranLiHead head{li.from, li.to_li, 0};
      for (const auto& f : li.rel_txt_li) head.files_size += rel_txt_size(f.rel, f.txt.size());
      heads.push_back(std::move(head));
    }
    std::size_t given = 0;
    // `given` is shared by the groups and returns to 0 only with the empty batch that ends one, so
    // the encoder has to ask until it gets that batch. For the 30 files of big's second group the
    // batches are 7, 7, 7, 7, 2 and none.
    const std::string lazy = encode_compressed(rest, heads, [&](std::size_t group) {
      const auto& li = groups[group].rel_txt_li;
      const std::size_t from = given;
      given = std::min(li.size(), given + 7);
      std::vector<RelTxt> batch(li.begin() + from, li.begin() + given);
      if (batch.empty()) given = 0;
      return batch;
    });
    const std::string back = decompress(lazy);
    EXPECT_EQ(ZSTD_getFrameContentSize(lazy.data(), lazy.size()), back.size());
    EXPECT_EQ(decode_tran(back).tran_li.size(), groups.size());
    EXPECT_TRUE(back == whole) << whole.size();
  }
}

// Files that do not have the sizes their group was planned with would
// make the frame's declared size a lie.
TEST(ProtoEncode, GroupOfOtherSizesThanPlannedThrows) {
  const std::vector<TranLiHead> heads = {{.from = 0, .to_li = {1}, .files_size = rel_txt_size("a.md", 5)}};
  for (const std::string txt : {"four", "sixsix"}) {
    bool given = false;
    auto next = [&](std::size_t) {
      std::vector<RelTxt> batch;
      // The file comes once, then empty batches. Against the planned 5 bytes "four" is one short,
      // which can show only when the group ends, and "sixsix" is one over.
      if (!std::exchange(given, true)) batch.push_back({"a.md", txt});
      return batch;
    };
    EXPECT_THROW(encode_compressed(Tran{}, heads, next), InternalError) << txt;
  }
}

}  // namespace
}  // namespace yarra::proto_tran
