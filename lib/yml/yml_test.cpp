/*
 * Checks the YAML reader, the core-schema rules and the scalar writer, partly against each other.
 * The parse tests compare trees and exact error texts, and the schema test holds plain_kind() to a
 * second implementation made of regular expressions. The scalar tests mostly write a string, read
 * it back with parse() and compare, so a failure there can come from either side. The fixed tables
 * cover known edge cases, and a seeded generator adds combinations of them.
 */
#include "lib/yml/yml.h"

#include "lib/yml/schema.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace yarra::yml {
namespace {

// After a failed count this still returns a value: an empty Node if there were no documents. A
// caller's map.at(0) then throws instead of reading out of bounds.
Node only_doc(std::string_view txt) {
  auto docs = parse(txt, "t.yml");
  EXPECT_EQ(docs.size(), 1u) << txt;
  return docs.empty() ? Node{} : docs.front();
}

// Only Error is turned into text; another exception type goes on to the test framework. The fixed
// text at the end makes an input that parses by surprise fail its comparison readably.
std::string error_of(std::string_view txt) {
  try {
    parse(txt, "t.yml");
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(YmlParse, CoreSchemaTable) {
  // Beside the plain words, the table covers what overrides the text: quotes, a block scalar,
  // "!!str" and "!" give Str, while "!!int '3'" is Int in spite of its quotes.
  const std::vector<std::pair<std::string, Kind>> cases = {
      {"~", Kind::Null},        {"null", Kind::Null},       {"Null", Kind::Null},     {"NULL", Kind::Null},
      {"", Kind::Null},         {"nULL", Kind::Str},        {"true", Kind::Bool},     {"True", Kind::Bool},
      {"FALSE", Kind::Bool},    {"tRUE", Kind::Str},        {"yes", Kind::Str},       {"no", Kind::Str},
      {"on", Kind::Str},        {"0", Kind::Int},           {"-12", Kind::Int},       {"+7", Kind::Int},
      {"0o17", Kind::Int},      {"0o18", Kind::Str},        {"0x1F", Kind::Int},      {"0x", Kind::Str},
      {"-0x1", Kind::Str},      {"1_000", Kind::Str},       {"1.5", Kind::Float},     {"1.", Kind::Float},
      {".5", Kind::Float},      {"1e3", Kind::Float},       {"-2.5E-3", Kind::Float}, {"1e", Kind::Str},
      {".", Kind::Str},         {".inf", Kind::Float},      {"-.Inf", Kind::Float},   {".NaN", Kind::Float},
      {"-.nan", Kind::Str},     {"'1'", Kind::Str},         {"\"true\"", Kind::Str},  {"'~'", Kind::Str},
      {"''", Kind::Str},        {"!!str 1", Kind::Str},     {"!!str", Kind::Str},     {"! 12", Kind::Str},
      {"!!int '3'", Kind::Int}, {"|\n  true\n", Kind::Str}, {"zh-TW", Kind::Str},
  };
  for (const auto& [src, kind] : cases) {
    // The Node is copied out of the temporary document; a reference to it would dangle after this
    // statement.
    Node n = only_doc("k: " + src + "\n").map.at(0).second;
    EXPECT_EQ(n.kind, kind) << "value `" << src << "` read as '" << n.txt << "'";
  }
}

// The core schema's rules as regular expressions, to check plain_kind()
// and its shortcuts against.
Kind core_schema_kind(const std::string& s) {
  // The last alternative is empty, so the empty string is Null. The expressions are static because
  // compiling them anew for each of the many thousand cases would be slow.
  static const std::regex null_re("null|Null|NULL|~|");
  static const std::regex bool_re("true|True|TRUE|false|False|FALSE");
  static const std::regex int_re("[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+");
  static const std::regex float_re(
      "[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)");
  if (std::regex_match(s, null_re)) return Kind::Null;
  if (std::regex_match(s, bool_re)) return Kind::Bool;
  // regex_match() needs the whole string to match. float_re also matches "12", so the integer rule
  // has to be asked first, as in plain_kind().
  if (std::regex_match(s, int_re)) return Kind::Int;
  if (std::regex_match(s, float_re)) return Kind::Float;
  return Kind::Str;
}

TEST(YmlSchema, PlainKindAgreesWithTheCoreSchema) {
  std::vector<std::string> cases = {""};
  // Every string of up to three bytes from those the rules name, and a few.
  const std::string bytes = "019aAeEfFlnNoOrstTuUxX.-+~_/ :";
  // The list grows while it is walked: each string shorter than three bytes adds itself plus each
  // of the 30 bytes. Lengths come out in rising order, so the loop can stop at the first string of
  // three bytes, with 1 + 30 + 900 + 27000 = 27931 strings. Indexing, not iterators, is needed
  // because push_back() may move the storage.
  for (std::size_t n = 0; n < cases.size() && cases[n].size() < 3; ++n) {
    for (char c : bytes) cases.push_back(cases[n] + c);
  }
  // The words and longer numbers, each also with one byte changed, added
  // or left out.
  for (std::string word :
       {"null",  "Null", "NULL", "true", "True", "TRUE", "false", "False",   "FALSE", ".inf", "-.Inf",
        "+.INF", ".nan", ".NaN", ".NAN", "0o17", "0x1F", "1e10",  "-1.5e-3", "+12.",  "AQM"}) {
    cases.push_back(word);
    // Goes one past the last byte so that a byte is also added at the end; leaving out and
    // changing need an existing byte, hence their own tests. These near misses, such as "nul" or
    // "nulll", try the length shortcuts in may_not_be_str().
    for (std::size_t i = 0; i <= word.size(); ++i) {
      if (i < word.size()) cases.push_back(word.substr(0, i) + word.substr(i + 1));
      for (char c : bytes) {
        cases.push_back(word.substr(0, i) + c + word.substr(i));
        if (i < word.size()) cases.push_back(word.substr(0, i) + c + word.substr(i + 1));
      }
    }
  }
  for (const auto& s : cases) ASSERT_EQ(plain_kind(s), core_schema_kind(s)) << "`" << s << "`";
}

TEST(YmlParse, TreeKeepsOrderDuplicatesAndDocuments) {
  // Four documents: a map with key "b" twice, a sequence, the scalar "s" on the marker's own line,
  // and an empty one after the last "---", which reads as Null.
  auto docs = parse("b: 1\na: [x, {y: ~}]\nb: 2\n---\n- 1\n--- s\n---\n", "t.yml");
  ASSERT_EQ(docs.size(), 4u);
  const Node& m = docs[0];
  ASSERT_TRUE(m.is_map());
  ASSERT_EQ(m.map.size(), 3u);
  EXPECT_EQ(m.map[0].first.txt, "b");
  EXPECT_EQ(m.map[0].second.txt, "1");
  EXPECT_EQ(m.map[2].first.txt, "b");
  EXPECT_EQ(m.map[2].second.txt, "2");
  const Node& seq = m.map[1].second;
  ASSERT_EQ(seq.kind, Kind::Seq);
  ASSERT_EQ(seq.seq.size(), 2u);
  EXPECT_EQ(seq.seq[0].txt, "x");
  EXPECT_TRUE(seq.seq[1].map.at(0).second.is_null());
  EXPECT_EQ(docs[1].kind, Kind::Seq);
  EXPECT_EQ(docs[2].txt, "s");
  EXPECT_TRUE(docs[3].is_null());
}

TEST(YmlParse, EmptyStreamHasNoDocuments) {
  EXPECT_TRUE(parse("", "t.yml").empty());
  EXPECT_TRUE(parse("# only a comment\n", "t.yml").empty());
}

TEST(YmlParse, AliasesAreCopies) {
  // Covers an alias to a collection and one to a scalar; both must hold the anchored content
  // itself, not a reference to look up.
  Node n = only_doc("a: &x {k: v}\nb: *x\nc: &s text\nd: *s\n");
  ASSERT_EQ(n.map.size(), 4u);
  ASSERT_TRUE(n.map[1].second.is_map());
  EXPECT_EQ(n.map[1].second.map.at(0).second.txt, "v");
  EXPECT_EQ(n.map[3].second.txt, "text");
}

TEST(YmlParse, Errors) {
  EXPECT_EQ(error_of("a: [1\nb: 2"), "t.yml:3:1: flow sequence without a closing bracket");
  EXPECT_EQ(error_of("a: b: c"), "t.yml:1:5: invalid nested block mapping on the same line");
  EXPECT_EQ(error_of("x: 1\ny: *nope\n"), "t.yml:2:5: unknown alias 'nope'");
  // The limit is met while brackets are still opening: the 1001st one is reported, at column 1001,
  // long before the closing half.
  EXPECT_EQ(error_of(std::string(5000, '[') + std::string(5000, ']')), "t.yml:1:1001: nested too deep");
}

// libfyaml frees a simple key twice on these; destroying its parser then
// crashed the process.
TEST(YmlParse, TabBeforeAnIndicatorAfterAQuestionMarkKeyIsAnError) {
  // The explicit length keeps the NUL byte in the string; built from the bare literal it would end
  // at the tab.
  for (std::string txt : {std::string("? e:\t\0", 6), std::string("? e:\t?"), std::string("? [e]:\t- x"),
                          std::string("a: 1\n? e: \t|\n")}) {
    EXPECT_NE(error_of(txt).find("cannot use tab for indentation of block entry"), std::string::npos) << txt;
  }
}

// libfyaml leaks on runs of escaped quotes; the reader unescapes them itself.
TEST(YmlParse, RunsOfEscapedSingleQuotes) {
  // Inside single quotes two quotes stand for one, so 14 in a row are the outer pair and six
  // escaped ones. The later cases mix such runs with line folding, where one line break becomes a
  // space and a blank line becomes a newline.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"''''''''''''''", "''''''"},
      {"'ab''''''''''''''cd'", "ab'''''''cd"},
      {"'  ''''''''  '", "  ''''  "},
      {"'x''''''''''\n  y  \n\n  \t z'''''''''''", "x''''' y\nz'''''"},
      {"'''''''''''\n  ---\n  '", "''''' --- "},
      {"'a''''''''''\r\n  b'", "a''''' b"},
      {"'''\n  ''''''''''\n  '''", "' ''''' '"},
  };
  for (const auto& [src, want] : cases) {
    Node n = only_doc("k: " + src + "\n").map.at(0).second;
    EXPECT_TRUE(n.is_str()) << src;
    EXPECT_EQ(n.txt, want) << src;
  }
}

TEST(YmlParse, RefusesAliasBombs) {
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each key from b to j holds ten aliases of the one before. With the ten items of "a", expanding
  // "j" would take 10^10 scalars from a text of ten lines.
  for (char c = 'b'; c <= 'j'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    bomb += std::string(1, c) + ": &" + c + " [*" + prev;
    for (int i = 0; i < 9; ++i) bomb += ", *" + prev;
    bomb += "]\n";
  }
  EXPECT_NE(error_of(bomb).find("aliases expand to too many nodes"), std::string::npos);

  std::string deep = "a0: &a0 [x]\n";
  // The opposite shape: one alias per level, so the node count stays modest while the depth grows
  // by one with each key. It must meet the depth limit, not the node limit.
  for (int i = 1; i < 1000; ++i) {
    deep += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + "]\n";
  }
  EXPECT_NE(error_of(deep).find("aliases nest too deep"), std::string::npos);
}

TEST(YmlParse, WritesNothingToStandardError) {
  std::FILE* tmp = std::tmpfile();
  ASSERT_NE(tmp, nullptr);
  // Keeps the real standard error so that it can be put back on descriptor 2 after the parse.
  int saved = ::dup(2);
  ::dup2(::fileno(tmp), 2);
  // The returned text is of no interest. An Error is caught inside error_of(), so the lines that
  // restore descriptor 2 still run.
  error_of("a: [1\n  - b: : :\n\t{");
  ::dup2(saved, 2);
  ::close(saved);
  // After dup2() both descriptors share one file offset, so anything written to descriptor 2 would
  // have moved it. The second check, at the end of the file, looks at its size instead.
  EXPECT_EQ(std::ftell(tmp), 0);
  std::fseek(tmp, 0, SEEK_END);
  EXPECT_EQ(std::ftell(tmp), 0);
  std::fclose(tmp);
}

// What the reader gives back for `s` written as a mapping key and value.
void expect_round_trip(const std::string& s, const std::string& want) {
  std::string w = scalar(s);
  // One text serves as key and value, so wrongly plain output can show up as a parse error,
  // another kind or a different split.
  std::string doc = w + ": " + w + "\n";
  std::vector<Node> docs;
  try {
    docs = parse(doc, "t.yml");
  } catch (const Error& e) {
    ADD_FAILURE() << "written as `" << w << "`: " << e.what();
    // There is no tree to look at, and the checks below would only add noise.
    return;
  }
  ASSERT_EQ(docs.size(), 1u) << w;
  ASSERT_TRUE(docs[0].is_map()) << w;
  ASSERT_EQ(docs[0].map.size(), 1u) << w;
  for (const Node* n : {&docs[0].map[0].first, &docs[0].map[0].second}) {
    EXPECT_TRUE(n->is_str()) << "written as `" << w << "`";
    EXPECT_EQ(n->txt, want) << "written as `" << w << "`";
  }
  // A sequence item is another context: a plain "- a" would read here as a nested sequence.
  Node in_seq = only_doc("- " + w + "\n");
  ASSERT_EQ(in_seq.seq.size(), 1u) << w;
  EXPECT_EQ(in_seq.seq[0].txt, want) << "written as `" << w << "`";
}

TEST(YmlScalar, AwkwardStringsReadBack) {
  // Each string is valid UTF-8 and must come back as it was. The byte-order mark and the "a" after
  // it are separate literals because a hex escape would take in the "a" as a further digit.
  const std::vector<std::string> cases = {
      "",
      " ",
      "a b",
      " a",
      "a ",
      "~",
      "null",
      "true",
      "no",
      "yes",
      "12",
      "0x1f",
      "1.5",
      ".inf",
      "-",
      "- a",
      "-a",
      "?",
      ":",
      ":a",
      "a:",
      "a: b",
      "a:b",
      "a #b",
      "a#b",
      "#a",
      "&a",
      "*a",
      "!a",
      "|",
      ">",
      "'",
      "\"",
      "%a",
      "@a",
      "`a",
      "[a]",
      "{a}",
      ",a",
      "a,b",
      "a\nb",
      "\n",
      "a\tb",
      "\t",
      "a\\b",
      "\\",
      "a\"b",
      "...",
      "---",
      "... a",
      "--- a",
      "\x01",
      "\x7f",
      "\xc2\x85",
      "\xc2\xa0",
      "\xe2\x80\xa8",
      "\xef\xbb\xbf"
      "a",
      "\xef\xbf\xbe",
      "\xf0\x9f\x98\x80",
      "zh-TW/a.md",
      "docs/**/*.md",
      "a\r\nb",
      std::string("a\0b", 3),
      "  two  ",
      "caf\xc3\xa9",
  };
  for (const auto& s : cases) expect_round_trip(s, s);
}

TEST(YmlScalar, PlainWhereSafe) {
  EXPECT_EQ(scalar("docs/a.md"), "docs/a.md");
  EXPECT_EQ(scalar("caf\xc3\xa9 au lait"), "caf\xc3\xa9 au lait");
  // "no" is a string in the core schema and needs no quotes, whereas "12" would read back as an
  // integer.
  EXPECT_EQ(scalar("no"), "no");
  EXPECT_EQ(scalar("12"), "\"12\"");
  EXPECT_EQ(scalar("a\n\"\\\x01"), "\"a\\n\\\"\\\\\\x01\"");
  // U+2028 is valid UTF-8, but is_plain_printable() refuses it, so it is written as an escape.
  EXPECT_EQ(scalar("\xe2\x80\xa8"), "\"\\u2028\"");
}

// Long strings are looked at sixteen bytes at a time: one odd byte
// anywhere, also in the last, overlapping piece, must count.
TEST(YmlScalar, OneOddByteInALongString) {
  // What is expected of one odd piece depends on where it stands. A '#' opens a comment at the
  // start but is plain after a letter, while a ':' at the end would make a key.
  struct Case {
    std::string odd;
    bool plain_inside;  // plain where it is neither first nor last
    bool plain_first;
    bool plain_last;
  };
  const std::vector<Case> cases = {
      {" ", true, false, false},         {":", true, false, false},      {"#", true, false, true},
      {"-", true, false, true},          {"\x01", false, false, false},  {"\x7f", false, false, false},
      {"\t", false, false, false},       {"\xc3\xa9", true, true, true}, {"\xff", false, false, false},
      {"\xc2\x85", false, false, false},
  };
  // Lengths on both sides of 16 and 32. Below 16 the byte table is used; at 17 the loop covers
  // bytes 0 to 15 and only the final load, bytes 1 to 16, sees the last one.
  for (std::size_t n : {15u, 16u, 17u, 31u, 32u, 33u, 40u}) {
    for (const Case& c : cases) {
      for (std::size_t i = 0; i < n; ++i) {
        // `n` counts the odd piece as one, so a two-byte piece gives a string of n + 1 bytes.
        std::string s = std::string(i, 'a') + c.odd + std::string(n - i - 1, 'a');
        const bool plain = i == 0 ? c.plain_first : i == n - 1 ? c.plain_last : c.plain_inside;
        EXPECT_EQ(is_plain(s), plain) << "`" << s << "`";
      }
    }
  }
}

TEST(YmlScalar, InvalidUtf8BecomesReplacementCharacter) {
  expect_round_trip(
      "a\xff"
      "b",
      "a\xef\xbf\xbd"
      "b");
  // A lead byte with nothing after it gives one replacement character. The next case encodes a
  // surrogate, which is invalid as a whole; next_char() steps over one byte at a time, so its
  // three bytes give three.
  expect_round_trip("\xc3", "\xef\xbf\xbd");
  expect_round_trip("\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(YmlScalar, RandomStringsReadBack) {
  // The fixed seed yields the same strings on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  // Pieces that mean little alone but join into special text: "." and "inf" make a float, "0x" and
  // "1" an integer, ":" and " " a key separator.
  const std::vector<std::string> pieces = {
      "a",
      "Z",
      "0",
      "1",
      ".",
      "e",
      "x",
      " ",
      "  ",
      "\t",
      "\n",
      ":",
      ": ",
      "#",
      " #",
      "-",
      "?",
      ",",
      "[",
      "]",
      "{",
      "}",
      "&",
      "*",
      "!",
      "|",
      ">",
      "'",
      "\"",
      "%",
      "@",
      "`",
      "\\",
      "~",
      "\xc3\xa9",
      "\xc2\x85",
      "\xe2\x80\xa8",
      "\xf0\x9f\x98\x80",
      "\x01",
      "\x7f",
      "\r",
      "null",
      "true",
      "0x",
      "0o",
      "inf",
      "...",
  };
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    // Zero to five pieces, so the empty string comes up as well.
    int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    expect_round_trip(s, s);
    // A failed ASSERT in expect_round_trip() leaves only that function; this ends the test at the
    // first bad string.
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace yarra::yml
