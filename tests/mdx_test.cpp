// .mdx pages through whole runs: read, sent, written and reported like
// Markdown when a rule's glob matches them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/project.h"

namespace yarra {
namespace {

using e2e::expect_success;
using e2e::Project;
using e2e::rels;
using e2e::sent;
using e2e::Translating;

using e2e::zh;

const char* const page =
    "import { Tabs } from '@site/tabs';\n"
    "export const meta = { draft: false };\n"
    "\n"
    "# Install\n"
    "\n"
    "<Tabs items={['deb', 'source']}>\n"
    "Pick one of the ways below.\n"
    "</Tabs>\n";

TEST(Mdx, PagesGoThroughARunLikeMarkdown) {
  Translating service;
  Project project("\"*\":\n  en: zh\n");
  project.write("en/docs/install.mdx", page);
  project.write("en/docs/notes.txt", "not a page\n");

  expect_success(project.run(service.base()));
  ASSERT_EQ(service.puts().size(), 1u);
  const proto_tran::Tran first = sent(service.puts()[0]);
  EXPECT_EQ(rels(first), std::vector<std::string>{"docs/install.mdx"});
  EXPECT_TRUE(first.tran_li[0].rel_txt_li[0].txt.starts_with("import { Tabs } from"))
      << first.tran_li[0].rel_txt_li[0].txt;
  ASSERT_TRUE(project.exists("zh/docs/install.mdx"));

  expect_success(project.run(service.base()));
  EXPECT_EQ(service.puts().size(), 1u);

  project.write("zh/docs/install.mdx", project.read("zh/docs/install.mdx") + "\nFixed by hand.\n");
  expect_success(project.run(service.base()));
  ASSERT_EQ(service.puts().size(), 2u);
  const proto_tran::Tran update = sent(service.puts()[1]);
  ASSERT_EQ(update.update_li.size(), 1u);
  EXPECT_EQ(update.update_li[0].filetype, proto_tran::Filetype::Md);
  ASSERT_EQ(update.update_li[0].lang_txt_li.size(), 1u);
  EXPECT_EQ(update.update_li[0].lang_txt_li[0].lang, zh);

  project.remove("en/docs/install.mdx");
  expect_success(project.run(service.base()));
  EXPECT_FALSE(project.exists("zh/docs/install.mdx"));
}

TEST(Mdx, PagesStayWhenNoGlobMatchesThem) {
  Translating service;
  Project project("\"*.md\":\n  en: zh\n");
  project.write("en/a.md", "# A\n");
  project.write("en/b.mdx", page);
  project.write("zh/c.mdx", "a translated page of its own\n");

  expect_success(project.run(service.base()));
  ASSERT_EQ(service.puts().size(), 1u);
  EXPECT_EQ(rels(sent(service.puts()[0])), std::vector<std::string>{"a.md"});
  EXPECT_FALSE(project.exists("zh/b.mdx"));
  EXPECT_TRUE(project.exists("zh/c.mdx"));
}

}  // namespace
}  // namespace yarra
