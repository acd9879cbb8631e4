#include "src/source_map.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <filesystem>
#include <system_error>

#include "lib/yml/yml.h"
#include "tests/testkit/testkit.h"

namespace yarra {
namespace {

using testkit::TempDir;

std::string hash_le(std::string_view txt) {
  XXH128_hash_t h = XXH3_128bits(txt.data(), txt.size());
  std::string out;
  for (auto half : {h.low64, h.high64})
    for (int i = 0; i < 8; ++i) out += static_cast<char>(half >> (8 * i) & 0xff);
  return out;
}

TEST(TxtKey, ShortTextIsItsOwnKeyLongTextIsHashAndLength) {
  struct Case {
    std::size_t n;
    std::string tail;  // the bytes after the 16 hash bytes; unused when n <= 16
  };
  for (const Case& c : {Case{0, ""}, Case{1, ""}, Case{16, ""}, Case{17, "\x01"}, Case{20, "\x04"},
                        Case{272, std::string("\x00\x01", 2)}, Case{300, "\x1c\x01"}}) {
    std::string txt(c.n, 'x');
    for (std::size_t i = 0; i < c.n; ++i) txt[i] = static_cast<char>('a' + i % 26);
    std::string want = c.n <= 16 ? txt : hash_le(txt) + c.tail;
    EXPECT_EQ(txt_key(txt), want) << "length " << c.n;
  }
}

// docs/a.md into zh and fr from the en text Hello and into ja from the en
// text Hi; docs/b.md from the zh text Hello into en, fr and lv.
SourceMap example() {
  SourceMap src;
  src.map()["docs/a.md"] = {{1, {0, "Hello"}}, {2, {0, "Hello"}}, {4, {0, "Hi"}}};
  src.map()["docs/b.md"] = {{0, {1, "Hello"}}, {2, {1, "Hello"}}, {45, {1, "Hello"}}};
  return src;
}

constexpr std::string_view k_example_txt =
    "---\n"
    "docs/a.md:\n"
    "  AABIZWxsbw: AQE\n"
    "  AABIaQ: BA\n"
    "docs/b.md:\n"
    "  AQBIZWxsbw: AAIr";

TEST(SrcDump, WritesGroupsOfEqualRecords) { EXPECT_EQ(example().dump(), k_example_txt); }

TEST(SrcDump, OrdersGroupsBySourceThenKeyBytesPrefixFirst) {
  SourceMap src;
  // from 1 with a small key sorts after from 0 with any key; "Hi" before
  // "Hi!" before "Hi\xff" (bytes compared unsigned).
  src.map()["a.md"] = {{3, {1, "A"}}, {5, {0, "Hi\xff"}}, {6, {0, "Hi!"}}, {7, {0, "Hi"}}};
  src.map()["b.md"] = {};
  EXPECT_EQ(src.dump(),
            "---\n"
            "a.md:\n"
            "  AABIaQ: Bw\n"
            "  AABIaSE: Bg\n"
            "  AABIaf8: BQ\n"
            "  AQBB: Aw\n"
            "b.md: {}");
}

TEST(SrcDump, EmptyMap) { EXPECT_EQ(SourceMap{}.dump(), "---\n{}"); }

TEST(SrcLoad, ReadsWhatDumpWrites) {
  TempDir dir;
  dir.write("src.yml", k_example_txt);
  SourceMap src = SourceMap::load(dir / "src.yml");
  EXPECT_EQ(src.path, dir / "src.yml");
  EXPECT_EQ(src.map(), example().map());
}

TEST(SrcLoad, MissingOrEmptyFileGivesEmptyMap) {
  TempDir dir;
  EXPECT_TRUE(SourceMap::load(dir / "none.yml").map().empty());
  dir.write("empty.yml", "");
  EXPECT_TRUE(SourceMap::load(dir / "empty.yml").map().empty());
  dir.write("src.yml", "---\n{}");
  SourceMap src = SourceMap::load(dir / "src.yml");
  EXPECT_TRUE(src.map().empty());
  EXPECT_EQ(src.dump(), "---\n{}");
}

TEST(SrcLoad, UnreadableTextAndBadYamlAreErrors) {
  TempDir dir;
  dir.write("bin.yml", "a.md:\n  \xff\xfe: AQ\n");
  EXPECT_THROW(SourceMap::load(dir / "bin.yml"), std::system_error);
  dir.write("bin-path.yml", "---\na\xff.md:\n  AABIaQ: BA");
  EXPECT_THROW(SourceMap::load(dir / "bin-path.yml"), std::system_error);
  dir.write("bad.yml", "a.md: [\n");
  EXPECT_THROW(SourceMap::load(dir / "bad.yml"), yml::Error);
  std::filesystem::create_directory(dir / "dir.yml");
  EXPECT_THROW(SourceMap::load(dir / "dir.yml"), std::system_error);
}

TEST(SrcLoad, DropsEntriesOfTheWrongShape) {
  struct Case {
    const char* name;
    const char* txt;
    const char* dumped;
  };
  const Case cases[] = {
      {"one-byte key", "a.md:\n  AA: AQ\n  AABIaQ: BA", "---\na.md:\n  AABIaQ: BA"},
      {"two-byte key is an empty text key", "a.md:\n  AAA: AQ", "---\na.md:\n  AAA: AQ"},
      {"padded value", "a.md:\n  AABIaQ: AQ==", "---\na.md: {}"},
      {"padded key", "a.md:\n  AABIaQ==: AQ", "---\na.md: {}"},
      {"non-canonical key", "a.md:\n  AAB: AQ", "---\na.md: {}"},
      {"key outside the alphabet", "a.md:\n  AA+IaQ: AQ", "---\na.md: {}"},
      {"value ends inside a varint", "a.md:\n  AABIaQ: AYA", "---\na.md: {}"},
      {"varint too long for 64 bits", "a.md:\n  AABIaQ: gICAgICAgICAgAE", "---\na.md: {}"},
      {"key not a string", "a.md:\n  12: AQ\n  [x]: AQ", "---\na.md: {}"},
      {"value not a string", "a.md:\n  AABIaQ: [AQ]\n  AABIaA:\n  AABIZQ: {x: y}", "---\na.md: {}"},
      {"empty value has no languages", "a.md:\n  AABIaQ: ''", "---\na.md: {}"},
      {"path value not a mapping", "a.md: AQ\nb.md: [x]\nc.md:\nd.md: {}", "---\nd.md: {}"},
      {"path not a string", "12: {AABIaQ: BA}\nnull: {AABIaQ: BA}", "---\n{}"},
      {"root not a mapping", "--- [a.md]\n--- x\n--- {a.md: {AABIaQ: BA}}", "---\na.md:\n  AABIaQ: BA"},
      {"later record replaces earlier", "a.md:\n  AABIaQ: AQI\n  AABIZWxsbw: Aw",
       "---\na.md:\n  AABIZWxsbw: Aw\n  AABIaQ: AQ"},
      {"documents and repeated paths merge", "a.md: {AABIaQ: BA}\n---\na.md: {AAA: BQ}\nb.md: {}\na.md: {}",
       "---\na.md:\n  AAA: BQ\n  AABIaQ: BA\nb.md: {}"},
      {"languages keep their low 32 bits", "a.md:\n  AABIaQ: gICAgBA", "---\na.md:\n  AABIaQ: AA"},
      {"code read as null, bool or number", "a.md:\n  NULL: AQ\n  1e5: AQ\n  AABIaQ: TRUE\n  AABIZQ: 0x1F",
       "---\na.md: {}"},
      {"path without a mapping among others", "a.md:\nb.md:\n  AABIaQ: BA\nc.md:", "---\nb.md:\n  AABIaQ: BA"},
      {"long code", "a.md:\n  AABIZWxsbyB0aGVyZSwgZnJpZW5kIQ: BA", "---\na.md:\n  AABIZWxsbyB0aGVyZSwgZnJpZW5kIQ: BA"},
      {"long code outside the alphabet", "a.md:\n  AABIZWxsbyB0aGVyZSwgZnJpZW5k+Q: BA", "---\na.md: {}"},
      {"paths read as a number, a boolean or null",
       "123:\n  AABIaQ: BA\ntrue:\n  AABIaQ: BA\nnull:\n  AABIaQ: BA\n1.5.md:\n  AABIaQ: BA",
       "---\n1.5.md:\n  AABIaQ: BA"},
      {"odd spacing", "a.md:  \n   AABIaQ:   BA\nb.md:   {}", "---\na.md:\n  AABIaQ: BA\nb.md: {}"},
      {"quoted path and code", "\"a.md\":\n  'AABIaQ': \"BA\"\n\"b\\n.md\": {}",
       "---\na.md:\n  AABIaQ: BA\n\"b\\n.md\": {}"},
  };
  for (const Case& c : cases) {
    // With a leading "---" most cases are in the writer's own layout, which
    // is read without a YAML tree; a trailing comment forces the YAML reader.
    std::string own = std::string("---\n") + c.txt;
    for (const std::string& txt : {std::string(c.txt), own, own + "\n", own + "\n# end"}) {
      try {
        EXPECT_EQ(SourceMap::parse("src.yml", txt).dump(), c.dumped) << c.name << " in\n" << txt;
      } catch (const std::exception& e) {
        ADD_FAILURE() << c.name << ": " << e.what();
      }
    }
  }
}

TEST(SrcLoad, AwkwardPathsSurviveARoundTrip) {
  SourceMap src;
  for (const char* rel :
       {" lead.md",  "trail.md ",     "a#b.md", "#x.md", "a #b.md", "a: b.md", "a:b.md",  "-x.md",   "- x.md",
        "\"q\".md",  "'s'.md",        "null",   "Null",  "~",       "123",     "1.5",     "true",    "no",
        "",          "[x].md",        "{x}.md", "*a",    "&a",      "!x",      "%x",      "@x",      "`x",
        "?x",        "? x",           ",x",     "|x",    ">x",      "a\tb.md", "a\nb.md", "a\\b.md", "\x01x",
        "日本/ü.md", "\xe2\x80\xa8x", "---",    "...",   "x\x7f"}) {
    src.map()[rel] = {{4, {0, "Hi"}}};
  }
  TempDir dir;
  std::string txt = src.dump();
  dir.write("src.yml", txt);
  SourceMap back = SourceMap::load(dir / "src.yml");
  EXPECT_EQ(back.map(), src.map()) << txt;
  EXPECT_EQ(back.dump(), txt);
}

// Damaged records, with a language or a source language no table holds,
// can give codes that read back as null or a boolean unless quoted.
TEST(SrcLoad, CodesThatSpellOtherYamlValuesSurviveARoundTrip) {
  SourceMap src;
  src.map()["a.md"] = {{1668254, {1024, ""}}, {3, {0xbbb6, "\x9e"}}};
  std::string txt = src.dump();
  EXPECT_EQ(txt, "---\na.md:\n  AAQ: \"null\"\n  \"true\": Aw");
  EXPECT_EQ(SourceMap::parse("src.yml", txt).map(), src.map());
  EXPECT_EQ(SourceMap::parse("src.yml", txt + "\n# through the YAML reader").map(), src.map());
}

// Big enough to be read in two pieces of 512 KiB at once, and no bigger: it
// is read seven times, three of them by the YAML reader.
std::string big_map_txt() {
  SourceMap src;
  for (int i = 0; i < 20000; ++i) {
    std::string rel = "docs/p" + std::to_string(100000 + i) + ".md";
    src.map()[rel] = {{1, {0, txt_key(rel + " long enough to be hashed")}}, {4, {0, "Hi"}}};
  }
  src.map()["docs/empty.md"] = {};
  return src.dump();
}

TEST(SrcLoad, BigMapReadsInPiecesAsTheYamlReaderReadsIt) {
  std::string txt = big_map_txt();
  ASSERT_GT(txt.size(), (1u << 20) + 8);  // two pieces past the leading line
  // A path met again near the end: its entries replace the earlier ones.
  std::string again = txt + "\ndocs/p100001.md:\n  AABIaQ: BAM";
  auto yaml_of = [](const std::string& own) { return "--- \n" + own.substr(4); };
  for (const std::string& own : {txt, again}) {
    SourceMap fast = SourceMap::parse("src.yml", own);
    SourceMap slow = SourceMap::parse("src.yml", yaml_of(own));
    EXPECT_EQ(fast.map().size(), 20001u);
    EXPECT_EQ(fast.map(), slow.map());
  }
  SourceMap read_again = SourceMap::parse("src.yml", again);
  const auto& records = read_again.map().at("docs/p100001.md");
  EXPECT_EQ(records.at(4), (SourceRecord{0, "Hi"}));
  EXPECT_EQ(records.at(7), (SourceRecord{0, "Hi"}));
  EXPECT_EQ(records.at(1).txt_key, txt_key("docs/p100001.md long enough to be hashed"));

  // A line of another layout anywhere, even in a late piece, leaves the
  // whole text to the YAML reader.
  std::string other = txt + "\n\"quoted.md\":\n  AABIaQ: BA";
  SourceMap fast = SourceMap::parse("src.yml", other);
  EXPECT_EQ(fast.map(), SourceMap::parse("src.yml", yaml_of(other)).map());
  EXPECT_EQ(fast.map().at("quoted.md").at(4), (SourceRecord{0, "Hi"}));
}

}  // namespace
}  // namespace yarra
