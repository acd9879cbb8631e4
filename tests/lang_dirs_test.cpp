// Language folders named otherwise than by their code, through
// .yarran/lang.yml: a whole run reads, writes and deletes there, while the
// caches stay keyed by code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/project.h"

namespace yarra {
namespace {

using e2e::Project;
using e2e::Translating;
using testing::HasSubstr;

TEST(LangDirs, RunUsesTheMappedFolders) {
  Translating service;
  Project project("\"*\":\n  en: zh pt\n");
  project.write(".yarran/lang.yml", "zh: zh-cn\npt: pt-br\n");
  project.write("en/a.md", "# A\n");
  project.write("en/b.md", "# B\n");
  project.write("zh-cn/a.md", "# 甲\n");  // a translation the team has

  const testkit::Output first = project.run(service.base());
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(project.read("zh-cn/a.md"), "# 甲\n");
  for (const char* rel :
       {"zh-cn/b.md", "pt-br/a.md", "pt-br/b.md", ".yarran/hash/lang/zh.yml", ".yarran/hash/lang/pt.yml"}) {
    EXPECT_TRUE(project.exists(rel)) << rel;
  }
  EXPECT_FALSE(project.exists("zh"));
  EXPECT_FALSE(project.exists("pt"));

  const testkit::Output again = project.run(service.base());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(service.puts().size(), 1u);

  project.remove("en/b.md");
  EXPECT_EQ(project.run(service.base()).status, 0);
  EXPECT_FALSE(project.exists("zh-cn/b.md"));
  EXPECT_FALSE(project.exists("pt-br/b.md"));
  EXPECT_TRUE(project.exists("pt-br/a.md"));
}

TEST(LangDirs, UnusableMapsAreClearErrors) {
  struct Case {
    const char* lang_yml;
    const char* err;
  };
  const Case cases[] = {
      {"zh-cn: zh\n", "\"zh-cn\" is not a language code"},
      {"zh: ja\n", "zh and ja would share the folder ja; map one of them elsewhere"},
      {"zh: ../elsewhere\n", "the folder of zh must be one plain folder name"},
      {"- zh\n", "expected a mapping of language codes to folders"},
  };
  for (const auto& c : cases) {
    Project project("\"*\":\n  en: zh\n");
    project.write(".yarran/lang.yml", c.lang_yml);
    project.write("en/a.md", "# A\n");
    const testkit::Output got = project.run("http://127.0.0.1:1/");
    EXPECT_EQ(got.status, 1) << c.lang_yml;
    EXPECT_THAT(got.err, HasSubstr(".yarran/lang.yml: ")) << c.lang_yml;
    EXPECT_THAT(got.err, HasSubstr(c.err)) << c.lang_yml;
  }
}

TEST(LangDirs, FolderNameInTheSettingsSuggestsTheMap) {
  Project project("\"*\":\n  en: zh-cn\n");
  const testkit::Output got = project.run("http://127.0.0.1:1/");
  EXPECT_THAT(got.err, HasSubstr("zh-cn is not a language code; map a folder in .yarran/lang.yml"));
}

}  // namespace
}  // namespace yarra
