#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <system_error>
#include <vector>

#include "lib/fsio/fsio.h"
#include "lib/fsio/publish.h"
#include "tests/testkit/testkit.h"

namespace yarra::fsio {
namespace {

namespace fs = std::filesystem;

// The unnamed way, and the temporary names of file systems without it.
struct Publishing {
  const char* name;
  bool unnamed;
};
constexpr Publishing k_publishings[] = {{"unnamed", true}, {"named", false}};

Publisher publisher_for(const Publishing& way) {
  Publisher publisher;
  if (!way.unnamed) publisher.refuse_unnamed();
  return publisher;
}

std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

using Names = std::vector<std::string>;

int write_error(Publisher& publisher, const Fd& dir, const std::string& name, std::string_view data) {
  try {
    publisher.write(dir.get(), name, data, name);
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return 0;
}

// Writes fail past `limit` bytes while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit now{limit, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &now);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(Publisher, WritesNewAndExistingFilesLeavingNothingElse) {
  for (const Publishing& way : k_publishings) {
    testkit::TempDir tmp;
    Fd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Publisher publisher = publisher_for(way);
    std::optional<bool> unnamed;
    for (const std::string_view txt : {"first", "second, longer", ""}) {
      const std::optional<struct stat> st = publisher.write(dir.get(), "a.md", txt, "a.md");
      ASSERT_TRUE(st) << way.name;
      EXPECT_EQ(tmp.read("a.md"), txt) << way.name;
      struct stat now {};
      ASSERT_EQ(::stat((tmp / "a.md").c_str(), &now), 0);
      EXPECT_EQ(st->st_size, static_cast<off_t>(txt.size())) << way.name;
      EXPECT_EQ(st->st_ino, now.st_ino) << way.name;
      EXPECT_EQ(st->st_mtim.tv_sec, now.st_mtim.tv_sec) << way.name;
      EXPECT_EQ(entries_of(tmp.path()), Names{"a.md"}) << way.name << ": " << txt;
      // A file already there does not give up the unnamed way for the
      // files that follow, where the first new file found it.
      if (!unnamed) unnamed = publisher.unnamed();
      EXPECT_EQ(publisher.unnamed(), *unnamed) << way.name << ": " << txt;
    }
    // A new file after those that were there.
    ASSERT_TRUE(publisher.write(dir.get(), "b.md", "b", "b.md")) << way.name;
    EXPECT_EQ(tmp.read("b.md"), "b") << way.name;
    EXPECT_EQ(entries_of(tmp.path()), (Names{"a.md", "b.md"})) << way.name;
    EXPECT_EQ(publisher.unnamed(), *unnamed) << way.name;
  }
}

TEST(Publisher, RefusesALinkOrADirectoryAtTheNameAndLeavesThemAlone) {
  for (const Publishing& way : k_publishings) {
    testkit::TempDir tmp;
    tmp.write("outside.md", "keep");
    fs::create_symlink(tmp / "outside.md", tmp / "link.md");
    fs::create_symlink(tmp / "none.md", tmp / "dangling.md");
    fs::create_directory(tmp / "dir.md");
    Fd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Publisher publisher = publisher_for(way);
    EXPECT_EQ(write_error(publisher, dir, "link.md", "new"), ELOOP) << way.name;
    EXPECT_EQ(write_error(publisher, dir, "dangling.md", "new"), ELOOP) << way.name;
    EXPECT_NE(write_error(publisher, dir, "dir.md", "new"), 0) << way.name;
    EXPECT_EQ(tmp.read("outside.md"), "keep") << way.name;
    EXPECT_TRUE(fs::is_directory(tmp / "dir.md")) << way.name;
    EXPECT_EQ(entries_of(tmp.path()), (Names{"dangling.md", "dir.md", "link.md", "outside.md"})) << way.name;
  }
}

// A write that fails half-way (a full disk, a size limit) keeps the old
// file whole and leaves no partial file, under the name or any other.
TEST(Publisher, FailedWriteKeepsTheOldFileAndLeavesNoPartOfTheNew) {
  for (const Publishing& way : k_publishings) {
    testkit::TempDir tmp;
    tmp.write("old.md", "the old text");
    Fd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Publisher publisher = publisher_for(way);
    const std::string big(64 * 1024, 'x');
    {
      const FileSizeLimit limit(16 * 1024);
      EXPECT_EQ(write_error(publisher, dir, "old.md", big), EFBIG) << way.name;
      EXPECT_EQ(write_error(publisher, dir, "new.md", big), EFBIG) << way.name;
    }
    EXPECT_EQ(tmp.read("old.md"), "the old text") << way.name;
    EXPECT_EQ(entries_of(tmp.path()), Names{"old.md"}) << way.name;
  }
}

// A directory removed after it was opened gives nothing, so that the
// caller finds the path anew; it does not cost the unnamed way.
TEST(Publisher, RemovedDirectoryGivesNothing) {
  for (const Publishing& way : k_publishings) {
    testkit::TempDir tmp;
    fs::create_directory(tmp / "gone");
    Fd dir(::open((tmp / "gone").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    fs::remove(tmp / "gone");
    Publisher publisher = publisher_for(way);
    const bool unnamed_before = publisher.unnamed();
    EXPECT_FALSE(publisher.write(dir.get(), "a.md", "text", "gone/a.md")) << way.name;
    EXPECT_EQ(publisher.unnamed(), unnamed_before) << way.name;
    EXPECT_EQ(entries_of(tmp.path()), Names{}) << way.name;
  }
}

}  // namespace
}  // namespace yarra::fsio
