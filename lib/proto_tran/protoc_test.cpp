// Our encoder and decoder against protoc's own reading and writing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "lib/proto_tran/decode.h"
#include "lib/proto_tran/encode.h"
#include "tests/testkit/testkit.h"

// Messages are built with designated initializers that leave the other
// fields at their defaults, which is the point.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace yarra::proto_tran {
namespace {

// The first match in PATH order wins, and an empty result means there was none. PATH is tested for
// null first, because building a std::string from a null pointer is undefined.
std::string find_in_path(const std::string& name) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
  for (std::string dir; std::getline(path, dir, ':');) {
    std::string file = dir + "/" + name;
    if (::access(file.c_str(), X_OK) == 0) return file;
  }
  return {};
}

// Runs protoc on tran.proto with `input` as its standard input; `mode` is the whole --decode or
// --encode option. The search of PATH happens once per process, its result kept in the static.
// EXPECT stands here because ASSERT works only in functions returning void.
testkit::Output protoc(const std::string& mode, const std::string& input) {
  static const std::string bin = find_in_path("protoc");
  EXPECT_FALSE(bin.empty()) << "protoc is not installed (Debian protobuf-compiler)";
  std::string dir = testkit::source_dir() + "/lib/proto_tran/testdata";
  // protoc wants the .proto file to lie under an import path, so its directory is passed with -I
  // as well.
  return testkit::run({bin, "-I" + dir, mode, dir + "/tran.proto"}, {.stdin_data = input});
}

TEST(ProtoVsProtoc, DecodesOurRequest) {
  Tran tran{
      .update_li = {{.filetype = Filetype::Yml, .from = 2, .txt_key = "key", .lang_txt_li = {{1, "un"}, {}}}},
      .tran_li = {{.from = 0, .to_li = {1, 300}, .rel_txt_li = {{"docs/a.md", "# A\n"}, {}}}},
      .term_li = {{.lang = 0, .key_li = {"", "k"}, .val_li = {"v", ""}, .dict_li = {{.lang = 5, .key_li = {"x"}}}}},
  };
  // protoc prints only what is present in the bytes: a from or lang of 0 leaves no line, while an
  // empty message in a list still shows as an empty block and an empty string in key_li as a pair
  // of quotes.
  auto out = protoc("--decode=Tran", encode(tran));
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out,
            "update_li {\n"
            "  filetype: Yml\n"
            "  from: 2\n"
            "  txt_key: \"key\"\n"
            "  lang_txt_li {\n"
            "    lang: 1\n"
            "    txt: \"un\"\n"
            "  }\n"
            "  lang_txt_li {\n"
            "  }\n"
            "}\n"
            "tran_li {\n"
            "  to_li: 1\n"
            "  to_li: 300\n"
            "  rel_txt_li {\n"
            "    rel: \"docs/a.md\"\n"
            "    txt: \"# A\\n\"\n"
            "  }\n"
            "  rel_txt_li {\n"
            "  }\n"
            "}\n"
            "term_li {\n"
            "  key_li: \"\"\n"
            "  key_li: \"k\"\n"
            "  val_li: \"v\"\n"
            "  val_li: \"\"\n"
            "  dict_li {\n"
            "    lang: 5\n"
            "    key_li: \"x\"\n"
            "  }\n"
            "}\n");
}

TEST(ProtoVsProtoc, WeDecodeItsResult) {
  auto out = protoc("--encode=TranResult", "id: 18446744073709551615 err: 3 rel: \"b/c.md\" lang: 13 txt: \"二\"");
  ASSERT_EQ(out.status, 0) << out.err;
  TranResult r = decode_result(out.out);
  // This is 2^64 - 1, which takes all ten bytes of a varint; an id narrowed to 32 bits on the way
  // would fail here.
  EXPECT_EQ(r.id, 18446744073709551615ull);
  EXPECT_EQ(r.err, 3u);
  EXPECT_EQ(r.rel, "b/c.md");
  EXPECT_EQ(r.lang, 13u);
  EXPECT_EQ(r.txt, "二");
}

}  // namespace
}  // namespace yarra::proto_tran
