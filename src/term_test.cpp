/*
 * Checks the glossary reader against real files in a temporary directory. load_with runs
 * term::load and hands back what went to standard error, so a case can check terms and warnings
 * together. The numbers in the expected values are language indexes, such as 0 for en, 1 for zh
 * and 4 for ja. The last test calls term::changed on a hand-made diff and touches no files.
 */
#include "src/term.h"

#include <gtest/gtest.h>

#include "lib/fsio/fsio.h"
#include "tests/testkit/testkit.h"

namespace yarra {
namespace {

using proto_tran::Dict;
using proto_tran::Term;
using Strs = std::vector<std::string>;

// Loads a glossary directory holding the given files; returns the warnings.
std::string load_with(const testkit::TempDir& dir, std::vector<Term>& out) {
  // gtest allows one capture of standard error at a time, so it must be ended on the throwing path
  // too, or the next CaptureStderr would abort the run.
  testing::internal::CaptureStderr();
  try {
    out = term::load(dir.path());
  } catch (...) {
    testing::internal::GetCapturedStderr();
    throw;
  }
  return testing::internal::GetCapturedStderr();
}

std::string term_dir(const testkit::TempDir& dir) { return dir / ".yarran/term"; }

TEST(TermLoad, ReadsSectionsOfOneFile) {
  struct Case {
    const char* name;
    const char* yml;
    std::vector<Term> want;  // for a file ja.yml
    Strs invalid_keys = {};
  };
  // The term's own language is 4 throughout because the file is ja.yml. A plain no has to arrive
  // as text and not as a YAML boolean, both as a section key, where it is language 20, and as a
  // glossary key.
  const Case cases[] = {
      {"common section", "~:\n  cat: 猫\n  dog: 犬\n", {Term{4, {"cat", "dog"}, {"猫", "犬"}, {}}}},
      {"only a boolean value", "zh:\n  ok: true\n", {}},
      {"language sections in file order",
       "zh:\n  a: b\nfr:\n  c: d\nzh:\n  e: f\n",
       {Term{4, {}, {}, {Dict{1, {"a"}, {"b"}}, Dict{2, {"c"}, {"d"}}, Dict{1, {"e"}, {"f"}}}}}},
      {"common sections of several documents add up",
       "---\nnull:\n  a: b\n---\n- not a mapping\n---\n\"\":\n  c: d\n---\n:\n  e: f\n",
       // an empty plain key is null; the quoted empty key is a string and no code
       {Term{4, {"a", "e"}, {"b", "f"}, {}}},
       {""}},
      {"pairs that are not two strings are skipped",
       "~:\n  '': empty key\n  n: 1\n  list: [a]\n  nul: ~\n  1: one\n  empty: ''\n  'no': 'yes'\n",
       {Term{4, {"empty", "no"}, {"", "yes"}, {}}}},
      {"keys that are neither null nor text are ignored", "1:\n  a: b\ntrue:\n  a: b\n[x]:\n  a: b\n", {}},
      {"no as a code", "no:\n  a: b\n", {Term{4, {}, {}, {Dict{20, {"a"}, {"b"}}}}}},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    dir.write(".yarran/term/ja.yml", c.yml);
    std::vector<Term> got;
    std::string err = load_with(dir, got);
    // Stops on a wrong count, since the loop below uses positions in got to index want.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].lang, c.want[i].lang) << c.name;
      EXPECT_EQ(got[i].key_li, c.want[i].key_li) << c.name;
      EXPECT_EQ(got[i].val_li, c.want[i].val_li) << c.name;
      ASSERT_EQ(got[i].dict_li.size(), c.want[i].dict_li.size()) << c.name;
      for (std::size_t j = 0; j < got[i].dict_li.size(); ++j) {
        EXPECT_EQ(got[i].dict_li[j].lang, c.want[i].dict_li[j].lang) << c.name;
        EXPECT_EQ(got[i].dict_li[j].key_li, c.want[i].dict_li[j].key_li) << c.name;
        EXPECT_EQ(got[i].dict_li[j].val_li, c.want[i].dict_li[j].val_li) << c.name;
      }
    }
    std::string want_err;
    for (const auto& key : c.invalid_keys) want_err += "\"" + term_dir(dir) + "/ja.yml\" invalid key : " + key + "\n";
    EXPECT_EQ(err, want_err) << c.name;
  }
}

TEST(TermLoad, WarnsAboutKeysThatAreNoSection) {
  testkit::TempDir dir;
  // EN fails because codes are case-sensitive, and fr because a known code still needs a mapping
  // as its value. The zh section between them is loaded all the same.
  dir.write(".yarran/term/en.yml", "EN:\n  a: b\nzh:\n  c: d\nfr: plain\n");
  std::vector<Term> got;
  std::string err = load_with(dir, got);
  std::string path = "\"" + term_dir(dir) + "/en.yml\"";
  EXPECT_EQ(err, path + " invalid key : EN\n" + path + " invalid key : fr\n");
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].dict_li.size(), 1u);
  EXPECT_EQ(got[0].dict_li[0].lang, 1u);
}

TEST(TermLoad, WarnsAboutEntriesThatAreNoGlossary) {
  testkit::TempDir dir;
  // sub/zh.yml creates the directory sub, and the listing does not descend, so the warning names
  // sub itself. The last name holds a quote, a backslash, a newline, a control byte and a byte
  // that is not UTF-8, to exercise the quoting.
  for (const char* rel : {"readme.md", ".DS_Store", "EN.yml", "sub/zh.yml", "a\"b\\c\n\x01\xff.yml"}) {
    dir.write(std::string(".yarran/term/") + rel, "~:\n  a: b\n");
  }
  std::vector<Term> got;
  std::string err = load_with(dir, got);
  EXPECT_TRUE(got.empty());
  std::string prefix = "\"" + term_dir(dir) + "/";
  for (const char* shown : {"readme.md\"", ".DS_Store\"", "EN.yml\"", "sub\"", "a\\\"b\\\\c\\n\\u{1}\\xff.yml\""}) {
    // Looked up one by one, as the system lists directory entries in no fixed order.
    EXPECT_NE(err.find(prefix + shown + " not valid term\n"), std::string::npos) << shown << " in\n" << err;
  }
  // Five entries give five lines: the newline inside the last name is escaped and must not add a
  // sixth.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 5) << err;
}

TEST(TermLoad, FailsOnUnreadableGlossaries) {
  struct Case {
    const char* name;
    const char* rel;  // below .yarran/term; empty: no directory at all
    const char* data;
    bool io = true;  // else a YAML error
  };
  // With fr.yml/x the name fr.yml passes as a glossary but is a directory, so the error comes from
  // reading it and not from the listing.
  const Case cases[] = {
      {"no directory", "", ""},
      {"not UTF-8", "en.yml", "~:\n  a: \xff\n"},
      {"YAML syntax", "en.yml", "~: [\n", false},
      {"directory named like a glossary", "fr.yml/x", ""},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    if (*c.rel) dir.write(std::string(".yarran/term/") + c.rel, c.data);
    std::vector<Term> got;
    if (c.io) {
      EXPECT_THROW(load_with(dir, got), std::system_error) << c.name;
    } else {
      EXPECT_THROW(load_with(dir, got), yml::Error) << c.name;
    }
  }
}

TEST(TermLoad, EmptyDirectoryGivesNothing) {
  testkit::TempDir dir;
  // The directory has to exist, because load throws when it cannot open it.
  fsio::create_dirs(term_dir(dir));
  std::vector<Term> got;
  EXPECT_EQ(load_with(dir, got), "");
  EXPECT_TRUE(got.empty());
}

TEST(TermChanged, TakesLanguagesOfChangedGlossaries) {
  change::Diff diff;
  // en.yml comes twice but the set holds 0 once. sub/zh.yml counts as 1, since yml_lang goes by
  // the last path component, and readme.md has no language.
  for (const char* rel : {"en.yml", "sub/zh.yml", "readme.md", "en.yml", "zh-TW.yml"})
    diff.changed.push_back({rel, {}});
  diff.unchanged.push_back({"fr.yml", {}});
  EXPECT_EQ(term::changed(diff), (std::set<std::uint32_t>{0, 1, 13}));
  EXPECT_TRUE(term::changed(change::Diff{}).empty());
}

}  // namespace
}  // namespace yarra
