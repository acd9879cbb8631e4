// A source that changes after the scan read it and before the request is
// encoded: the built binary against the translating service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <zstd.h>

#include "lib/proto_tran/zstd.h"
#include "src/source_map.h"
#include "tests/project.h"

namespace yarra {
namespace {

using e2e::Project;
using e2e::rels;
using e2e::sent;
using e2e::Translating;
using testing::HasSubstr;

using e2e::zh;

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

// Translations yarra did not make: each adoption is logged after the scan,
// and 2000 of them fill the output pipe before the request is encoded.
void hold_after_scan(Project& project, const std::string& name) {
  for (int i = 0; i < 2000; ++i) {
    const std::string rel = name + "/page" + std::to_string(i) + ".md";
    project.write("en/" + rel, "source");
    project.write("zh/" + rel, "translation");
  }
}

// The frame a PUT carried declares its size, and holds each group once.
void expect_one_group_each(const serve::Request& put) {
  const auto declared = ZSTD_getFrameContentSize(put.body.data(), put.body.size());
  EXPECT_EQ(declared, proto_tran::decompress(put.body).size());
  std::set<std::pair<std::uint32_t, std::vector<std::uint32_t>>> seen;
  for (const auto& li : sent(put).tran_li) EXPECT_TRUE(seen.insert({li.from, li.to_li}).second) << li.from;
}

// Every file under .yarran with its contents.
std::map<std::string, std::string> records_of(const Project& project) {
  std::map<std::string, std::string> out;
  for (const auto& rel : e2e::files_below(project.path(".yarran"))) out[rel] = project.read(".yarran/" + rel);
  return out;
}

TEST(ChangedWhileSending, LeftOutWithAWarningAndSentByTheNextRun) {
  Translating service;
  Project project(e2e::en_to_zh);
  project.write("en/changes.md", "# Before\n\nThe text the scan reads and hashes.\n");
  project.write("en/stays.md", "# Stays\n");
  // More files than one batch reads: still one group on the wire.
  for (int i = 0; i < 4100; ++i) project.write("en/many/" + std::to_string(i) + ".md", "page");
  hold_after_scan(project, "adopted");

  Watched run(project, service.base());
  ASSERT_TRUE(run.read_until("adopted zh/adopted/")) << run.output();
  // As long as before: only the text's key tells.
  project.write("en/changes.md", "# After!\n\nThe text the scan reads and hashes.\n");
  EXPECT_EQ(run.finish(), 0) << run.output();

  EXPECT_THAT(run.output(), HasSubstr("en/changes.md: changed since the scan: left out of this run; the next run "
                                      "sends it"));
  ASSERT_EQ(service.puts().size(), 1u);
  const auto first = sent(service.puts()[0]);
  EXPECT_EQ(first.tran_li.size(), 1u);
  expect_one_group_each(service.puts()[0]);
  const auto first_rels = rels(first);
  EXPECT_EQ(first_rels.size(), 4101u);
  EXPECT_FALSE(std::binary_search(first_rels.begin(), first_rels.end(), "changes.md"));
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
  expect_one_group_each(service.puts()[1]);
  const std::string now = "# After!\n\nThe text the scan reads and hashes.";
  EXPECT_EQ(again.tran_li[0].rel_txt_li[0].txt, now);
  EXPECT_EQ(SourceMap::load(project.path(".yarran/src.yml")).find("changes.md", zh)->txt_key, txt_key(now));
}

// Each encoding that meets a changed file starts over without it; a tree
// that keeps changing fails the run before anything is sent or saved.
TEST(ChangedWhileSending, SourcesThatKeepChangingFailTheRunAndKeepTheRecords) {
  Translating service;
  // Four groups: an encoding stops at the first changed file it reaches.
  Project project("\"a/*\":\n  en: zh\n\"b/*\":\n  en: ja\n\"c/*\":\n  en: fr\n\"d/*\":\n  en: de\n\"*\":\n  en: zh\n");
  const std::vector<std::string> edited = {"en/a/x.md", "en/b/x.md", "en/c/x.md", "en/d/x.md"};
  for (const auto& rel : edited) project.write(rel, "first");
  e2e::expect_success(project.run(service.base()));
  for (const auto& rel : edited) project.write(rel, "second");
  hold_after_scan(project, "adopted");
  const auto before = records_of(project);

  Watched run(project, service.base());
  ASSERT_TRUE(run.read_until("adopted zh/adopted/")) << run.output();
  for (const auto& rel : edited) project.write(rel, "third!");
  EXPECT_NE(run.finish(), 0) << run.output();

  EXPECT_THAT(run.output(), HasSubstr("x.md: changed while the request was encoded, after 3 encodings started over"));
  EXPECT_THAT(run.output(), HasSubstr("run yarra again once the sources stop changing"));
  EXPECT_EQ(service.puts().size(), 1u);
  EXPECT_TRUE(records_of(project) == before);
}

}  // namespace
}  // namespace yarra
