// Runs after a run that took folder snapshots: whatever changed in the
// tree since is found, and a snapshot that cannot be used costs nothing
// but the time of reading every folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/project.h"

namespace yarra {
namespace {

namespace fs = std::filesystem;
using e2e::Project;
using e2e::rels;
using e2e::sent;
using e2e::Translating;

TEST(FolderSnapshots, ChangesAfterASavingRunAreNeverMissed) {
  Translating service;
  Project project(e2e::en_to_zh);
  for (const char* rel : {"en/a.md", "en/docs/b.md", "en/docs/deep/c.md", "en/gone/d.md", "en/keep/e.md",
                          "en/drafts/f.md", "en/link/g.md"}) {
    project.write(rel, std::string("# ") + rel + "\n\nA page long enough to be hashed.\n");
  }
  project.write("en/.ignore", "drafts/\n");
  // The source folders are older than the second within which the
  // snapshot takes a folder for still changing: their snapshot is clean.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  e2e::expect_success(project.run(service.base()));
  ASSERT_EQ(service.puts().size(), 1u);
  EXPECT_TRUE(project.exists(".yarran/hash/lang/en.dirs"));
  EXPECT_TRUE(project.exists(".yarran/hash/lang/zh.dirs"));

  project.write("en/docs/deep/new.md", "# New\n");               // a file added
  project.write("en/docs/b.md", "# B\n\nEdited in place.\n");    // an edit in place
  fs::remove_all(project.path("en/gone"));                       // a folder removed
  fs::rename(project.path("en/keep"), project.path("en/kept"));  // a folder renamed
  project.write("en/.ignore", "");                               // an ignore file edited in place
  fs::remove_all(project.path("en/link"));                       // a folder replaced by a link
  fs::create_directory_symlink("docs", project.path("en/link"));
  e2e::expect_success(project.run(service.base()));
  ASSERT_EQ(service.puts().size(), 2u);
  EXPECT_EQ(rels(sent(service.puts()[1])),
            (std::vector<std::string>{"docs/b.md", "docs/deep/new.md", "drafts/f.md", "kept/e.md"}));
  for (const char* orphan : {"zh/gone/d.md", "zh/keep/e.md", "zh/link/g.md"}) EXPECT_FALSE(project.exists(orphan));

  // A damaged snapshot is passed over without a word.
  project.write(".yarran/hash/lang/en.dirs", "yarra-dirs 1\nnot a snapshot");
  project.write("en/docs/deep/newer.md", "# Newer\n");
  e2e::expect_success(project.run(service.base()));
  ASSERT_EQ(service.puts().size(), 3u);
  EXPECT_EQ(rels(sent(service.puts()[2])), (std::vector<std::string>{"docs/deep/newer.md"}));
}

}  // namespace
}  // namespace yarra
