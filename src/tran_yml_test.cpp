/*
 * Checks the settings reader and yml_lang, mostly through tables. A LoadTable case writes a
 * settings file, loads it with standard error captured, and compares the rules, flattened by
 * render, and the warnings as exact text, so their order counts too. The other tests cover glob
 * matching and the error raised for a missing, unreadable or malformed file.
 */
#include "src/tran_yml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "lib/yml/yml.h"
#include "src/error.h"
#include "src/yml_lang.h"
#include "tests/testkit/testkit.h"

namespace yarra {
namespace {

// Runs `fn` with standard error going to a temporary file; gives what it wrote.
template <class Fn>
std::string capture_stderr(Fn fn) {
  // Works on descriptor 2 itself, so output is caught whether or not it goes through stdio.
  std::FILE* tmp = std::tmpfile();
  // Keeps the real standard error open under another number, so that it can be put back on both
  // the normal and the throwing path.
  int saved = ::dup(2);
  ::dup2(::fileno(tmp), 2);
  try {
    fn();
  } catch (...) {
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(tmp);
    throw;
  }
  ::dup2(saved, 2);
  ::close(saved);
  std::string out;
  // The descriptor put in place of standard error shares its file offset with tmp, so after the
  // writes it stands at the end and reading must start over.
  std::rewind(tmp);
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, tmp)) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

// The rules in one line each: "pattern: from>to,to from>(all)".
std::string render(const std::vector<TranRule>& rules) {
  std::string out;
  for (const auto& r : rules) {
    out += r.pattern + ":";
    for (const auto& ft : r.ft_li) {
      out += " " + std::to_string(ft.from) + ">";
      // Sets a source without listed targets apart from one with targets: a null value for zh
      // shows as 1>(all), the text zh ja for en as 0>1,4.
      if (ft.to_li.empty()) out += "(all)";
      for (std::size_t i = 0; i < ft.to_li.size(); ++i) out += (i ? "," : "") + std::to_string(ft.to_li[i]);
    }
    out += "\n";
  }
  return out;
}

struct LoadCase {
  std::string name;
  std::string yml;
  std::string rules;     // render() of the result
  std::string warnings;  // everything written to standard error
};

TEST(TranYml, LoadTable) {
  // In the numbers en is 0, zh 1, fr 2, de 3 and ja 4. Targets come out ascending whatever their
  // order in the file, while sources keep file order, even when repeated. In the white space case
  // the doubled backslashes leave the escapes for the YAML reader to decode. In the bad glob case
  // longer[ is reported before a** because rules are handled longest first, and the unknown xx
  // under a** is never reached.
  const std::vector<LoadCase> cases = {
      {"empty file", "", "", ""},
      {"only lists and scalars", "- a\n- b\n---\njust text\n---\n", "", ""},
      {"two rules, longer pattern first", "docs/**/*.md:\n  en: zh ja\n  zh:\n~:\n  en: fr de\n",
       "docs/**/*.md: 0>1,4 1>(all)\n*: 0>2,3\n", ""},
      {"empty key is the star", ":\n  en: zh\nab: {en: ja}\n", "ab: 0>4\n*: 0>1\n", ""},
      {"same pattern in two documents", "a/*.md: {en: zh}\n---\na/*.md: {en: ja}\n", "a/*.md: 0>1\na/*.md: 0>4\n", ""},
      {"equal lengths keep file order", "b/*.md: {en: ja}\nx: {en: fr}\na/*.md: {en: zh}\n",
       "b/*.md: 0>4\na/*.md: 0>1\nx: 0>2\n", ""},
      {"duplicates collapse, source stays with a warning", "a: {en: zh zh en}\n", "a: 0>0,1\n",
       ".yarran/tran.yml a: en lists en among its targets; its source files are never written over\n"},
      {"any white space splits", "a: {ja: \"zh-TW\\tko\\nfr\\u3000de\\u00a0es \\u2003 it\"}\n", "a: 4>2,3,5,7,10,13\n",
       ""},
      {"block scalar value", "a:\n  en: |\n    zh\n    ja\n", "a: 0>1,4\n", ""},
      {"empty, blank and unknown targets give nothing", "a: {en: '', zh: '  ', ja: xx yy, fr: de}\n", "a: 2>3\n",
       ".yarran/tran.yml error lang: xx\n.yarran/tran.yml error lang: yy\n"},
      {"source keys are exact codes", "a: {EN: zh, zh_TW: en, no: en, yes: en, 'zh-TW': en}\n", "a: 20>0 13>0\n",
       ".yarran/tran.yml error lang: EN\n.yarran/tran.yml error lang: zh_TW (zh_TW is not a language code; map a "
       "folder in .yarran/lang.yml)\n"
       ".yarran/tran.yml error lang: yes\n"},
      {"duplicate source keys stay in order", "a: {zh: en, en: zh, zh: ja}\n", "a: 1>0 0>1 1>4\n", ""},
      {"rule with only invalid entries is dropped", "ab: {xx: zh}\nc: {en: zh}\n", "c: 0>1\n",
       ".yarran/tran.yml error lang: xx\n"},
      {"wrong kinds are dropped silently",
       "1: {en: zh}\ntrue: {en: zh}\n? [a]\n: {en: zh}\nlist: [en]\ntext: en\n"
       "k: {1: zh, ~: zh, en: 12, zh: [ja], ja: {fr: de}, fr: true, de: en}\n",
       "k: 3>0\n", ""},
      {"quoted numbers are patterns", "'12': {en: zh}\n", "12: 0>1\n", ""},
      {"bad glob is skipped with its message", "a**: {en: xx}\nlonger[: {en: zh}\nok: {en: zh}\n", "ok: 0>1\n",
       ".yarran/tran.yml longer[: error parsing glob 'longer[': unclosed character class; missing ']'\n"
       ".yarran/tran.yml a**: error parsing glob 'a**': invalid use of **; must be one path component\n"},
      {"warnings follow rule order", "a: {xx: zh}\nbbb: {yy: zh}\n", "",
       ".yarran/tran.yml error lang: yy\n.yarran/tran.yml error lang: xx\n"},
      {"aliases", "base: &b {en: zh}\nother: *b\n", "other: 0>1\nbase: 0>1\n", ""},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    dir.write(".yarran/tran.yml", c.yml);
    std::vector<TranRule> rules;
    // Only the load runs under capture, so that messages from failed checks still reach the real
    // standard error.
    std::string err = capture_stderr([&] { rules = tran_yml::load(dir.path()); });
    EXPECT_EQ(render(rules), c.rules) << c.name;
    EXPECT_EQ(err, c.warnings) << c.name;
  }
}

TEST(TranYml, GlobsCrossDirectories) {
  testkit::TempDir dir;
  // x{,y} has five characters and *.md four, so it becomes rules[0] although it stands second in
  // the file.
  dir.write(".yarran/tran.yml", "'*.md': {en: zh}\nx{,y}: {en: ja}\n");
  // The extra slash checks that a project path ending in one still finds the file.
  auto rules = tran_yml::load(dir.path() + "/");
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_TRUE(rules[0].glob.matches("xy"));
  // Pins that the empty alternative in the braces does not make x match.
  EXPECT_FALSE(rules[0].glob.matches("x"));
  // The star reaches across the slash because read compiles patterns in Cross mode.
  EXPECT_TRUE(rules[1].glob.matches("a/b.md"));
  EXPECT_FALSE(rules[1].glob.matches("a/b.MD"));
}

TEST(TranYml, MissingFile) {
  auto expect_miss = [](const testkit::TempDir& dir, const char* why) {
    try {
      tran_yml::load(dir.path());
      // Reached only when load returns. An exception of another type leaves the lambda and fails
      // the test as well.
      ADD_FAILURE() << "loaded " << why;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::MissTranYml) << why;
    }
  };
  testkit::TempDir dir;
  expect_miss(dir, "without .yarran");
  dir.write(".yarran/other.yml", "");
  // The link itself exists but its target does not, so this holds only while load looks through
  // links.
  ASSERT_EQ(::symlink("nowhere", (dir / ".yarran/tran.yml").c_str()), 0);
  expect_miss(dir, "through a dangling link");
}

TEST(TranYml, UnreadableOrInvalidFiles) {
  testkit::TempDir dir;
  // Writing a file below tran.yml makes tran.yml a directory: the existence check passes and
  // reading it has to fail.
  dir.write(".yarran/tran.yml/inner", "");
  EXPECT_THROW(tran_yml::load(dir.path()), std::system_error);

  testkit::TempDir bad_utf8;
  // The byte 0xFF never occurs in UTF-8, so the file is refused while it is read, before any YAML
  // parsing.
  bad_utf8.write(".yarran/tran.yml", "a: {en: zh}\n\xff\n");
  EXPECT_THROW(tran_yml::load(bad_utf8.path()), std::system_error);

  testkit::TempDir bad_yaml;
  bad_yaml.write(".yarran/tran.yml", "a: {en: zh}\nb: [\n");
  try {
    tran_yml::load(bad_yaml.path());
    ADD_FAILURE() << "loaded broken YAML";
  } catch (const yml::Error& e) {
    std::string what = e.what();
    EXPECT_TRUE(what.starts_with(bad_yaml / ".yarran/tran.yml:3:1: ")) << what;
  }
}

TEST(YmlLang, Table) {
  // Empty braces mean no language. A trailing slash or /. is ignored, so a/en.yml/ still gives 0,
  // while /.. or a further name makes that the last component. The match is exact in case and
  // extension, and .yml alone holds no code.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"zh-TW.yml", 13}, {"dir/en.yml", 0},  {"/abs/lv.yml", 45}, {"no.yml", 20},  {"a/en.yml/", 0},
      {"a/en.yml/.", 0}, {"zh-tw.yml", {}},  {"EN.yml", {}},      {"en.yaml", {}}, {".yml", {}},
      {"en", {}},        {"en.yml.bak", {}}, {"/", {}},           {"", {}},        {"en.yml/..", {}},
      {"x\xff.yml", {}}, {"en.yml/x", {}},
  };
  for (const auto& [path, lang] : cases) {
    EXPECT_EQ(yml_lang(path), lang) << path;
  }
}

}  // namespace
}  // namespace yarra
