#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "lib/fsio/beneath.h"
#include "lib/fsio/fsio.h"
#include "tests/testkit/testkit.h"

namespace yarra::fsio {
namespace {

namespace fs = std::filesystem;
using Write = struct stat (*)(const std::string&, std::string_view, std::string_view);

struct Way {
  const char* name;
  Write write;
} const ways[] = {{"openat2", write_beneath}, {"by component", write_beneath_by_component}};

int error_of(Write write, const std::string& root, std::string_view rel) {
  try {
    write(root, rel, "new");
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return 0;
}

TEST(WriteBeneath, WritesAndCreatesDirectoriesBelowALinkedRoot) {
  for (const Way& way : ways) {
    testkit::TempDir tmp;
    fs::create_directories(tmp / "real");
    fs::create_directory_symlink(tmp / "real", tmp / "zh");
    const struct stat st = way.write(tmp / "zh", "a/./b//c.md", "text");
    EXPECT_EQ(tmp.read("real/a/b/c.md"), "text") << way.name;
    EXPECT_EQ(st.st_size, 4) << way.name;
    way.write(tmp / "zh", "a/b/c.md", "t");
    EXPECT_EQ(tmp.read("real/a/b/c.md"), "t") << way.name;
    way.write(tmp / "new", "d/e.md", "e");
    EXPECT_EQ(tmp.read("new/d/e.md"), "e") << way.name;
  }
}

TEST(WriteBeneath, RefusesLinksAndPathsThatLeave) {
  struct Case {
    const char* rel;
    int err;
  } const cases[] = {
      {"link.md", ELOOP},     {"ldir/x.md", ELOOP},  {"sub/ldir/x.md", ELOOP},
      {"dangling.md", ELOOP}, {"../out.md", EINVAL}, {"a/../../out.md", EINVAL},
      {"/abs.md", EINVAL},    {"", EINVAL},          {"./", EINVAL},
  };
  for (const Way& way : ways) {
    testkit::TempDir tmp;
    tmp.write("outside/file.md", "keep");
    fs::create_directories(tmp / "zh/sub");
    fs::create_symlink(tmp / "outside/file.md", tmp / "zh/link.md");
    fs::create_directory_symlink(tmp / "outside", tmp / "zh/ldir");
    fs::create_directory_symlink(tmp / "outside", tmp / "zh/sub/ldir");
    fs::create_symlink(tmp / "outside/none.md", tmp / "zh/dangling.md");
    for (const Case& c : cases) EXPECT_EQ(error_of(way.write, tmp / "zh", c.rel), c.err) << way.name << ": " << c.rel;
    EXPECT_EQ(error_of(way.write, tmp / "zh", std::string_view("a.md\0.x", 7)), EINVAL) << way.name;
    EXPECT_FALSE(tmp.exists("zh/a.md")) << way.name;
    EXPECT_EQ(tmp.read("outside/file.md"), "keep") << way.name;
    EXPECT_FALSE(tmp.exists("outside/x.md")) << way.name;
    EXPECT_FALSE(tmp.exists("outside/none.md")) << way.name;
  }
}

// A kept directory that is removed, or replaced by a link, between two
// writes: the second write finds the path anew, so it creates the folder
// again or refuses the link, and never reaches outside.
TEST(Beneath, KeptDirectoryRemovedOrReplacedByALinkIsFoundAgain) {
  for (bool openat2 : {true, false}) {
    testkit::TempDir tmp;
    tmp.write("outside/keep.md", "keep");
    Beneath zh(tmp / "zh", openat2);
    zh.write("a/b/1.md", "1");
    fs::remove_all(tmp / "zh/a");
    zh.write("a/b/2.md", "2");
    EXPECT_EQ(tmp.read("zh/a/b/2.md"), "2") << openat2;
    fs::remove_all(tmp / "zh/a");
    fs::create_directory_symlink(tmp / "outside", tmp / "zh/a");
    fs::create_directories(tmp / "outside/b");
    try {
      zh.write("a/b/3.md", "3");
      ADD_FAILURE() << "wrote through a link, openat2 " << openat2;
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), ELOOP) << openat2;
    }
    EXPECT_FALSE(tmp.exists("outside/b/3.md")) << openat2;
    fs::remove_all(tmp / "zh");
    zh.write("top.md", "t");
    EXPECT_EQ(tmp.read("zh/top.md"), "t") << openat2;
  }
}

}  // namespace
}  // namespace yarra::fsio
