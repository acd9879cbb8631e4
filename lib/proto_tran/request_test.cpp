#include "lib/proto_tran/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/par/par.h"
#include "lib/proto_tran/encode.h"

namespace yarra::proto_tran {
namespace {

using namespace std::string_literals;

// Every way the files may be run: in order, the last piece first (so a
// later piece finds its fault before an earlier one does), and on the
// pool; in pieces of one file, of two, and of more files than most cases
// have.
struct Way {
  std::string name;
  RunPieces run;
  std::size_t size;
};

std::vector<Way> ways() {
  const RunPieces last_first = [](std::size_t n, std::size_t size, const auto& piece) {
    for (std::size_t begin = (n - 1) / size * size; begin < n; begin -= size) piece(begin, std::min(n, begin + size));
  };
  const RunPieces pool = [](std::size_t n, std::size_t size, const auto& piece) {
    par::parallel_for(n, 0, size, piece);
  };
  std::vector<Way> out;
  for (std::size_t size : {1, 2, 1024}) {
    const std::string per = ", " + std::to_string(size) + " a piece";
    out.push_back({"in order" + per, run_in_order, size});
    out.push_back({"last first" + per, last_first, size});
    out.push_back({"pool" + per, pool, size});
  }
  return out;
}

// The decoder's text, or "" when the bytes decode.
std::string fault_of(const std::string& bytes, const Way& way) {
  try {
    decode_tran_view(bytes, way.run, way.size);
  } catch (const DecodeError& e) {
    return e.what();
  }
  return "";
}

TEST(ProtoDecodeTran, UnknownFieldsSkippedAndErrors) {
  // Field 9 of each wire type around a TranLi with from 3.
  Tran t = decode_tran(
      "\x48\x05\x49"
      "12345678"
      "\x12\x02\x08\x03\x4d"
      "1234"
      "\x4a\x01z"s);
  ASSERT_EQ(t.tran_li.size(), 1u);
  EXPECT_EQ(t.tran_li[0].from, 3u);
  // to_li written unpacked is read too.
  EXPECT_EQ(decode_tran("\x12\x04\x10\x05\x10\x07"s).tran_li.at(0).to_li, (std::vector<std::uint32_t>{5, 7}));

  EXPECT_THROW(decode_tran("\x12\x05\x08"s), DecodeError);
  try {
    decode_tran("\x12\x02\x0a\x00"s);
    FAIL();
  } catch (const DecodeError& e) {
    EXPECT_STREQ(e.what(), "expected wire_format Varint, found LengthDelimited, at \"TranLi\":1");
  }
  EXPECT_THROW(decode_tran("\x12\x03\x1a\x01\x0a"s), DecodeError);  // RelTxt cut inside
}

// The files of a request are decoded after the rest of it, yet a fault is
// reported as a decoder reading the bytes once would meet it first.
TEST(ProtoDecodeTran, FirstFaultInByteOrder) {
  const std::string good =
      "\x1a\x06\x0a\x01"
      "a\x12\x01"
      "x"s;  // a RelTxt of a TranLi
  const std::string bad =
      "\x1a\x06\x0a\x01"
      "a\x12\x01"
      "\xff"s;  // its text is not UTF-8
  const std::string bad_at_1 =
      "\x1a\x07\x0a\x01"
      "a\x12\x02"
      "#\xff"s;  // another fault, of another text
  auto group = [](const std::string& files) { return "\x12"s + static_cast<char>(files.size()) + files; };
  const std::string cut = "\x1a\x05\x08"s;  // a Term that ends early
  const std::string utf8_fault = "invalid utf-8 sequence of 1 bytes from index 0";

  struct Case {
    const char* name;
    std::string bytes;
    std::string fault;
  };
  const Case cases[] = {
      {"bad file", group(bad), utf8_fault},
      {"bad file, then the request cut", group(good + bad) + cut, utf8_fault},
      {"two bad files, in one piece or two", group(good + bad + bad_at_1), utf8_fault},
      {"bad file in a later group", group(good) + group(good + bad) + cut, utf8_fault},
      {"bad file, then its group's next file cut", group(bad + "\x1a\x09\x0a"s), utf8_fault},
      {"good files, then the request cut", group(good + good) + cut, "unexpected EOF"},
      {"a bad file after a broken field is never reached", group(good) + "\x10\x01"s + group(bad),
       "expected wire_format LengthDelimited, found Varint, at \"Tran\":2"},
  };
  for (const Way& way : ways()) {
    for (const Case& c : cases) EXPECT_EQ(fault_of(c.bytes, way), c.fault) << c.name << "; " << way.name;
  }
}

// Thousands of files in groups with empty ones between them, so that pieces
// start in the middle of a group and after empty groups.
TEST(ProtoDecodeTran, EveryWayGivesTheSameFilesAndTheFirstFault) {
  Tran tran;
  for (std::size_t files : {0, 2500, 0, 0, 1500, 0}) {
    TranLi& li = tran.tran_li.emplace_back();
    li.from = static_cast<std::uint32_t>(tran.tran_li.size());
    for (std::size_t i = 0; i < files; ++i) li.rel_txt_li.push_back({"p" + std::to_string(i) + ".md", "# Page"});
  }
  const std::string bytes = encode(tran);
  const char* const first = "invalid utf-8 sequence of 1 bytes from index 1";
  const char* const later = "invalid utf-8 sequence of 1 bytes from index 0";
  auto with_faults = [&](bool in_first_group, bool in_later_group) {
    Tran faulty = tran;
    if (in_first_group) faulty.tran_li[1].rel_txt_li[1100].txt = "#\xff";
    if (in_later_group) faulty.tran_li[4].rel_txt_li[200].txt = "\xff";
    return encode(faulty);
  };
  const std::string both = with_faults(true, true), only_later = with_faults(false, true);

  for (const Way& way : ways()) {
    const TranView view = decode_tran_view(bytes, way.run, way.size);
    const char* const text = view.tran_li.at(4).rel_txt_li.at(1499).txt.data();
    EXPECT_TRUE(text >= bytes.data() && text < bytes.data() + bytes.size()) << way.name << ": not a view";
    EXPECT_TRUE(encode(to_tran(view)) == bytes) << way.name << ": files lost, doubled or moved";
    EXPECT_EQ(fault_of(both, way), first) << way.name;
    EXPECT_EQ(fault_of(only_later, way), later) << way.name;
  }
}

}  // namespace
}  // namespace yarra::proto_tran
