// The man pages as the build makes them, and the shell completions of the
// source tree: they render cleanly and know every option the programs take.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "tests/testkit/testkit.h"

namespace yarra {
namespace {

using testing::HasSubstr;

// The long options that a help text lists.
std::set<std::string> long_options(const std::string& help) {
  std::set<std::string> out;
  const std::regex option("--[a-z][a-z-]*");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it) {
    out.insert(it->str());
  }
  return out;
}

std::vector<std::string> lines(const std::string& txt) {
  std::vector<std::string> out;
  std::istringstream in(txt);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct Program {
  std::string name;
  std::string bin;
};

std::vector<Program> programs() { return {{"yarra", testkit::yarra_bin()}, {"yarra-serve", testkit::serve_bin()}}; }

TEST(ManPages, RenderWithoutWarningsAndDocumentEveryOption) {
  for (const auto& program : programs()) {
    testkit::RunOptions opt;
    // One line per paragraph: nothing is hyphenated or broken.
    opt.env["MANWIDTH"] = "1000";
    const testkit::Output man =
        testkit::run({"/usr/bin/man", "--warnings", "-l", YARRA_MAN_DIR "/" + program.name + ".1"}, opt);
    EXPECT_EQ(man.status, 0) << program.name;
    EXPECT_EQ(man.err, "") << program.name;
    for (const char* section : {"NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "EXAMPLES"}) {
      EXPECT_THAT(man.out, HasSubstr(section)) << program.name;
    }
    const testkit::Output help = testkit::run({program.bin, "--help"});
    ASSERT_EQ(help.status, 0) << program.name;
    for (const std::string& option : long_options(help.out)) EXPECT_THAT(man.out, HasSubstr(option)) << program.name;
  }
}

TEST(ManPages, YarraNamesItsEnvironmentFilesAndExitStatuses) {
  testkit::RunOptions opt;
  opt.env["MANWIDTH"] = "1000";
  const std::string man = testkit::run({"/usr/bin/man", "-l", YARRA_MAN_DIR "/yarra.1"}, opt).out;
  for (const char* item :
       {"YARRAN_API", "YARRA_LOG", "YARRA_WORKER_THREADS", "https_proxy", "no_proxy", ".yarran/tran.yml",
        ".yarran/src.yml", ".yarran/hash", "--check", "--dry-run", "--json", "101", "128"}) {
    EXPECT_THAT(man, HasSubstr(item));
  }
}

TEST(Completions, BashOffersEveryOptionAndDirectoriesForTheWorkdir) {
  testkit::TempDir tmp;
  std::filesystem::create_directories(tmp / "docs/en");
  std::filesystem::create_directories(tmp / "drafts");
  tmp.write("draft.md", "not a directory\n");
  const std::string script = testkit::source_dir() + "/completions/yarra.bash";
  auto complete = [&](const std::string& words, const std::string& function) {
    testkit::RunOptions opt;
    opt.cwd = tmp.path();
    const testkit::Output got = testkit::run(
        {"/bin/bash", "--norc", "--noprofile", "-c",
         "source '" + script + "' && COMP_WORDS=(" + words + ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && " +
             function + " && printf '%s\\n' \"${COMPREPLY[@]}\""},
        opt);
    EXPECT_EQ(got.status, 0) << words << ": " << got.err;
    EXPECT_EQ(got.err, "") << words;
    const auto out = lines(got.out);
    return std::set<std::string>(out.begin(), out.end());
  };

  for (const auto& program : programs()) {
    const std::string function = program.name == "yarra" ? "_yarra" : "_yarra_serve";
    const std::set<std::string> offered = complete(program.name + " --", function);
    for (const std::string& option : long_options(testkit::run({program.bin, "--help"}).out)) {
      EXPECT_TRUE(offered.contains(option)) << program.name << " " << option;
    }
  }
  EXPECT_EQ(complete("yarra -w d", "_yarra"), (std::set<std::string>{"docs", "drafts"}));
  EXPECT_EQ(complete("yarra --workdir = do", "_yarra"), (std::set<std::string>{"docs"}));
  EXPECT_EQ(complete("yarra --dr", "_yarra"), (std::set<std::string>{"--dry-run"}));
}

TEST(Completions, ZshKnowsBothPrograms) {
  if (!std::filesystem::exists("/usr/bin/zsh")) GTEST_SKIP() << "zsh is not installed";
  const testkit::Output got = testkit::run({"/usr/bin/zsh", "-fc",
                                            "fpath=('" + testkit::source_dir() +
                                                "/completions' $fpath); autoload -Uz compinit; "
                                                "compinit -u -D; print -r -- $_comps[yarra] $_comps[yarra-serve]"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "_yarra _yarra\n");
}

}  // namespace
}  // namespace yarra
