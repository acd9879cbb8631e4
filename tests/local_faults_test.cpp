// Whole runs on projects with local faults: special files where settings
// belong, directories that cannot be read, file names the records cannot
// hold. None may turn into lost translations or work that never settles.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/project.h"
#include "tests/service/test_service.h"

namespace yarra {
namespace {

using e2e::Project;
using e2e::rels;
using e2e::sent;
using e2e::Translating;
using testing::HasSubstr;
using testservice::TestService;
using Kind = testservice::Event::Kind;

using e2e::en_to_zh;

std::size_t count(const std::string& txt, const std::string& part) {
  std::size_t n = 0;
  for (auto at = txt.find(part); at != std::string::npos; at = txt.find(part, at + 1)) ++n;
  return n;
}

// Runs yarra where file permissions count: as root they would not, so
// root runs it as the user nobody, on a project handed over to nobody.
class Unprivileged {
 public:
  Unprivileged() {
    if (::geteuid() == 0) prefix_ = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }

  // Why the runs cannot happen here, or "".
  std::string unavailable(const Project& p) const {
    testkit::Output got = run(p, "http://127.0.0.1:1/", {"-v"});
    return got.status == 0 ? "" : "yarra cannot run as an unprivileged user here: " + got.err;
  }

  testkit::Output run(const Project& p, const std::string& api, std::vector<std::string> args = {}) const {
    if (!prefix_.empty()) hand_over(p.tmp.path());
    std::vector<std::string> argv = prefix_;
    argv.push_back(testkit::yarra_bin());
    if (args.empty()) args = {"-w", p.root};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::RunOptions opt;
    opt.env["YARRAN_API"] = api;
    return testkit::run(argv, opt);
  }

 private:
  static void hand_over(const std::string& dir) {
    ASSERT_EQ(::lchown(dir.c_str(), 65534, 65534), 0) << dir;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
  }

  std::vector<std::string> prefix_;
};

void chmod_or_fail(const Project& p, const char* rel, mode_t mode) {
  ASSERT_EQ(::chmod(p.path(rel).c_str(), mode), 0) << rel;
}

TEST(LocalFaults, SpecialFileInThePlaceOfASettingsFileIsRefusedAtOnce) {
  for (const char* rel : {".yarran/tran.yml", ".yarran/term/en.yml", ".yarran/src.yml"}) {
    Translating service;
    Project p(en_to_zh);
    p.write("en/a.md", "# A\n");
    p.remove(rel);
    ASSERT_EQ(::mkfifo(p.path(rel).c_str(), 0666), 0) << rel;
    testkit::RunOptions opt;
    opt.env["YARRAN_API"] = service.base();
    opt.timeout_sec = 20;
    const testkit::Output got = testkit::run({testkit::yarra_bin(), "-w", p.root}, opt);
    EXPECT_EQ(got.status, 1) << rel << ": " << got.err;
    EXPECT_THAT(got.err, HasSubstr(p.path(rel) + ": not a regular file")) << rel;
    EXPECT_TRUE(service.puts().empty()) << rel;
  }
}

TEST(LocalFaults, UnreadableSourceDirectoryFailsItsLanguageAndDeletesNothing) {
  Unprivileged as;
  Translating service;
  Project p(en_to_zh);
  if (auto why = as.unavailable(p); !why.empty()) GTEST_SKIP() << why;
  p.write("en/a.md", "# A\n");
  p.write("en/secret/b.md", "# B\n");
  ASSERT_EQ(as.run(p, service.base()).status, 0);
  p.write("zh/secret/b.md", "B, fixed by hand");

  chmod_or_fail(p, "en/secret", 0);
  const testkit::Output got = as.run(p, service.base());
  chmod_or_fail(p, "en/secret", 0755);
  EXPECT_THAT(got.out, HasSubstr("read directory " + p.path("en/secret") + ": Permission denied")) << got.out;
  EXPECT_EQ(p.read("zh/secret/b.md"), "B, fixed by hand");
  EXPECT_TRUE(p.exists("zh/a.md"));
  EXPECT_EQ(service.puts().size(), 1u);

  // Readable again: the hand edit is reported, and nothing was lost.
  const testkit::Output next = as.run(p, service.base());
  EXPECT_EQ(next.status, 0) << next.err;
  ASSERT_EQ(service.puts().size(), 2u);
  EXPECT_EQ(sent(service.puts()[1]).update_li.size(), 1u);
  EXPECT_EQ(p.read("zh/secret/b.md"), "B, fixed by hand");
}

TEST(LocalFaults, UnreadableTargetDirectoryGivesNoFalseEditsAndItsOrphanGoesLater) {
  Unprivileged as;
  Translating service;
  Project p(en_to_zh);
  if (auto why = as.unavailable(p); !why.empty()) GTEST_SKIP() << why;
  p.write("en/a.md", "# A\n");
  p.write("en/secret/kept.md", "# Kept\n");
  p.write("en/secret/gone.md", "# Gone\n");
  ASSERT_EQ(as.run(p, service.base()).status, 0);

  // A translation is written into zh while zh/secret cannot be read.
  p.write("en/a.md", "# A, changed\n");
  p.remove("en/secret/gone.md");
  chmod_or_fail(p, "zh/secret", 0);
  const testkit::Output got = as.run(p, service.base());
  chmod_or_fail(p, "zh/secret", 0755);
  EXPECT_THAT(got.out, HasSubstr("read directory " + p.path("zh/secret") + ": Permission denied")) << got.out;
  ASSERT_EQ(service.puts().size(), 2u);
  EXPECT_EQ(rels(sent(service.puts()[1])), std::vector<std::string>{"a.md"});
  EXPECT_TRUE(p.exists("zh/secret/gone.md")) << "deleted without knowing its state";

  // Readable again: neither the new translation nor the files below
  // zh/secret count as edited, and the orphan is deleted now.
  const testkit::Output next = as.run(p, service.base());
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.out, "");
  EXPECT_EQ(service.puts().size(), 2u) << "false hand edits sent";
  EXPECT_FALSE(p.exists("zh/secret/gone.md"));
  EXPECT_TRUE(p.exists("zh/secret/kept.md"));
}

// A disk that fills up, as a limit on the size of the files the run
// writes: translations beyond it fail half-written, the small records fit.
testkit::Output run_with_file_size_limit(const Project& p, const std::string& api, std::size_t limit) {
  testkit::RunOptions opt;
  opt.env["YARRAN_API"] = api;
  // Ignored, the signal of the limit makes the write fail instead.
  return testkit::run({"/bin/sh", "-c", "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(limit) + " \"$@\"", "sh",
                       testkit::yarra_bin(), "-w", p.root},
                      opt);
}

TEST(LocalFaults, FailedWriteKeepsTheOldTranslationAndIsSentAgain) {
  Translating service;
  Project p(en_to_zh);
  p.write("en/a.md", "# A\n");
  ASSERT_EQ(p.run(service.base()).status, 0);
  const std::string old_translation = p.read("zh/a.md");

  p.write("en/a.md", "# A, changed\n");
  TestService full;
  full.answer({200, "tok"});
  full.script({testservice::result({1, 0, "a.md", 1, std::string(64 * 1024, 'x')}), testservice::event(Kind::End)});
  const testkit::Output got = run_with_file_size_limit(p, full.base(), 16 * 1024);
  EXPECT_THAT(got.out, HasSubstr("File too large")) << got.out << got.err;
  EXPECT_TRUE(p.read("zh/a.md") == old_translation) << "the failed write left the translation half-written";

  const testkit::Output next = p.run(service.base());
  EXPECT_EQ(next.status, 0) << next.err;
  ASSERT_EQ(service.puts().size(), 2u);
  const proto_tran::Tran again = sent(service.puts()[1]);
  EXPECT_EQ(rels(again), std::vector<std::string>{"a.md"});
  EXPECT_TRUE(again.update_li.empty()) << "the failed write counted as a hand edit";
  EXPECT_TRUE(p.read("zh/a.md") != old_translation);
}

// A chain of directories below `dir` whose path ends up longer than the
// system takes, with a file at its end; removed again when it goes, since
// removing it by its full path fails.
class DeepTree {
 public:
  DeepTree(const std::string& dir, std::string_view file_txt) : dir_(dir) {
    const std::string name(200, 'd');
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t len = dir.size(); len < PATH_MAX; len += name.size() + 1) {
      EXPECT_EQ(::mkdirat(fd, name.c_str(), 0777), 0);
      int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
      if (fd < 0) break;
    }
    int file = ::openat(fd, "deep.md", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    EXPECT_GE(file, 0);
    EXPECT_EQ(::write(file, file_txt.data(), file_txt.size()), static_cast<ssize_t>(file_txt.size()));
    ::close(file);
    ::close(fd);
  }
  ~DeepTree() {
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    remove_below(fd, std::string(200, 'd'));
    ::close(fd);
  }

 private:
  static void remove_below(int fd, const std::string& name) {
    int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sub < 0) return;
    ::unlinkat(sub, "deep.md", 0);
    remove_below(sub, name);
    ::close(sub);
    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }

  std::string dir_;
};

TEST(LocalFaults, FilesTheRecordsCannotHoldAreLeftOutWithOneWarningEach) {
  Translating service;
  Project p(en_to_zh);
  p.write("en/a.md", "# A\n");
  p.write("en/dir/#inner.md", "# Inner\n");
  for (const char* rel : {"en/bad\xff.md", "en/line\nfeed.md", "en/#top.md"}) p.write(rel, "# Odd\n");
  DeepTree deep(p.path("en"), "# Deep\n");

  for (int run = 0; run < 2; ++run) {
    const testkit::Output got = p.run(service.base());
    EXPECT_EQ(got.status, 0) << got.err;
    for (std::string rel : {"en/bad\\xff.md\"", "en/line\\nfeed.md\"", "en/#top.md\""}) {
      EXPECT_EQ(count(got.err, "warning: leaving out \"" + p.path(rel)), 1u) << rel << " in " << got.err;
    }
    EXPECT_EQ(count(got.err, "\": the path is longer than the system allows"), 1u) << got.err;
    EXPECT_EQ(count(got.err, "\n"), 4u) << got.err;
  }
  // The rest was sent once and settled.
  ASSERT_EQ(service.puts().size(), 1u);
  EXPECT_EQ(rels(sent(service.puts()[0])), (std::vector<std::string>{"a.md", "dir/#inner.md"}));
  EXPECT_TRUE(p.exists("zh/dir/#inner.md"));
}

}  // namespace
}  // namespace yarra
