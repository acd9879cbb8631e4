// A source that changes after the scan read it and before the request is
// encoded: the built binary against the translating service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <stdexcept>
#include <string>

#include "src/source_map.h"
#include "tests/project.h"

namespace yarra {
namespace {

using e2e::Project;
using e2e::rels;
using e2e::sent;
using e2e::Translating;
using testing::HasSubstr;

constexpr std::uint32_t zh = 1;

// A run whose output the test reads while it runs. The output pipe holds
// 64 KiB: a run that logs much more than that between its scan and its
// request waits there until the test reads on.
class Watched {
 public:
  Watched(const Project& project, const std::string& api) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    testkit::RunOptions opt;
    opt.env = {{"YARRAN_API", api}, {"YARRA_LOG", "info"}};
    pid_ = testkit::start({testkit::yarra_bin(), "-w", project.root}, opt, -1, fds[1], fds[1]);
    ::close(fds[1]);
    out_ = fds[0];
  }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;
  ~Watched() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }

  // Reads until the output holds `text`; false when it ends first.
  bool read_until(std::string_view text) {
    while (output_.find(text) == std::string::npos) {
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, 30'000) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads to the end and gives the exit status.
  int finish() {
    read_until("\x01never printed");
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

TEST(ChangedWhileSending, LeftOutWithAWarningAndSentByTheNextRun) {
  Translating service;
  Project project("\"*\":\n  en: zh\n");
  project.write("en/changes.md", "# Before\n\nThe text the scan reads and hashes.\n");
  project.write("en/stays.md", "# Stays\n");
  // Translations yarra did not make: each adoption is logged after the
  // scan, and 2000 of them fill the output pipe before the request is
  // encoded.
  for (int i = 0; i < 2000; ++i) {
    const std::string rel = "adopted/page" + std::to_string(i) + ".md";
    project.write("en/" + rel, "source");
    project.write("zh/" + rel, "translation");
  }

  Watched run(project, service.base());
  ASSERT_TRUE(run.read_until("adopted zh/adopted/")) << run.output();
  // As long as before: only the text's key tells.
  project.write("en/changes.md", "# After!\n\nThe text the scan reads and hashes.\n");
  EXPECT_EQ(run.finish(), 0) << run.output();

  EXPECT_THAT(run.output(), HasSubstr("en/changes.md: changed since the scan: left out of this run; the next run "
                                      "sends it"));
  ASSERT_EQ(service.puts().size(), 1u);
  EXPECT_EQ(rels(sent(service.puts()[0])), std::vector<std::string>{"stays.md"});
  EXPECT_TRUE(project.exists("zh/stays.md"));
  EXPECT_FALSE(project.exists("zh/changes.md"));
  const SourceMap src = SourceMap::load(project.path(".yarran/src.yml"));
  EXPECT_EQ(src.find("changes.md", zh), nullptr);
  EXPECT_NE(src.find("stays.md", zh), nullptr);

  // The next run finds it changed and sends the text it now has.
  e2e::expect_success(project.run(service.base()));
  ASSERT_EQ(service.puts().size(), 2u);
  const auto again = sent(service.puts()[1]);
  ASSERT_EQ(rels(again), std::vector<std::string>{"changes.md"});
  const std::string now = "# After!\n\nThe text the scan reads and hashes.";
  EXPECT_EQ(again.tran_li[0].rel_txt_li[0].txt, now);
  EXPECT_EQ(SourceMap::load(project.path(".yarran/src.yml")).find("changes.md", zh)->txt_key, txt_key(now));
}

}  // namespace
}  // namespace yarra
