// The command line, the version and help outputs and the exit statuses,
// seen from outside by running the built binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace yarra {
namespace {

using testkit::Output;
using testkit::TempDir;

// Compared byte for byte, newline included. is_detailed_version() spells the same version number
// out a second time, so both must change together.
const std::string short_version = "0.1.36\n";
// Also compared as a whole, down to the blank line at the end. Its first line holds while the
// binary is called by the name yarra; under another name the usage line changes.
const std::string help_txt =
    "Usage: yarra [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -v,--version\n"
    "  --vv                        version detail\n"
    "  -h,--help                   print help\n"
    "  -w,--workdir <path>         workdir\n"
    "  -n,--dry-run                print what a run would do; change nothing\n"
    "  --json                      with --dry-run: the plan as JSON\n"
    "  --check                     exit 3 when translations are behind; change nothing\n"
    "\n";
const std::string miss = "miss .yarran/tran.yml\n";

// The binary's path becomes argv[0] and the arguments go to it directly, with no shell that could
// split or expand them.
Output yarra(const std::vector<std::string>& args, testkit::RunOptions opt = {}) {
  std::vector<std::string> argv{testkit::yarra_bin()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testkit::run(argv, opt);
}

// Runs with the temporary directory as the current one, so that relative workdirs such as "x" or
// "a" are looked up there and no settings from the surroundings are found.
testkit::RunOptions in(const TempDir& dir) {
  testkit::RunOptions opt;
  opt.cwd = dir.path();
  return opt;
}

testkit::RunOptions with_env(const std::string& name, const std::string& value) {
  testkit::RunOptions opt;
  opt.env[name] = value;
  return opt;
}

// Accepts exactly two lines, the second with any target. The fixed start is 18 bytes long, so a
// size above 19 leaves room for at least one character of target and the final newline; the first
// newline from offset 18 on must then be the last byte.
bool is_detailed_version(const std::string& out) {
  return out.rfind("ver:0.1.36\ntarget:", 0) == 0 && out.size() > 19 && out.back() == '\n' &&
         out.find('\n', 18) == out.size() - 1;
}

// Two or more -v count as the detailed version, but a single -v ahead of --vv stays short. A
// leading -v even wins over an unknown option, which -h does not: `-h --bogus` is a usage error
// below.
TEST(Cli, VersionsAndHelp) {
  enum class Want { short_version, detailed, help };
  struct Case {
    std::vector<std::string> args;
    Want want;
  } cases[] = {
      {{"-v"}, Want::short_version},
      {{"-vv"}, Want::detailed},
      {{"-v", "-v"}, Want::detailed},
      {{"--version", "--version"}, Want::detailed},
      {{"-vvv"}, Want::detailed},
      {{"--vv"}, Want::detailed},
      {{"-v", "--vv"}, Want::short_version},
      {{"-v", "--bogus"}, Want::short_version},
      {{"-v", "-w", "x"}, Want::short_version},
      {{"-h"}, Want::help},
      {{"--help", "-w", "x"}, Want::help},
      {{"-w", "x", "-h"}, Want::help},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string line = testing::PrintToString(c.args);
    Output got = yarra(c.args, in(dir));
    EXPECT_EQ(got.status, 0) << line;
    EXPECT_EQ(got.err, "") << line;
    switch (c.want) {
      case Want::short_version: EXPECT_EQ(got.out, short_version) << line; break;
      case Want::detailed: EXPECT_TRUE(is_detailed_version(got.out)) << line << ": " << got.out; break;
      case Want::help: EXPECT_EQ(got.out, help_txt) << line; break;
    }
  }
}

// A workdir that is missing, given twice or starts with a dash is refused, so `-w -v` complains
// about --workdir and does not print the version. The report and the usage go to standard error;
// standard output stays empty for scripts that read it.
TEST(Cli, UsageErrorsEndWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string err_has;
  } cases[] = {
      {{"-h", "--bogus"}, "--bogus"},
      {{"-w"}, "--workdir"},
      {{"--workdir"}, "--workdir"},
      {{"-w", "a", "-w", "b"}, "--workdir"},
      {{"foo"}, "foo"},
      {{"-w", "-v"}, "--workdir"},
      {{"-w", "--vv"}, "--workdir"},
      {{"-w", "-h"}, "--workdir"},
      {{"--workdir", "-x"}, "--workdir"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string line = testing::PrintToString(c.args);
    Output got = yarra(c.args, in(dir));
    EXPECT_EQ(got.status, 2) << line;
    EXPECT_EQ(got.out, "") << line;
    EXPECT_NE(got.err.find(c.err_has), std::string::npos) << line << ": " << got.err;
    EXPECT_NE(got.err.find("Usage: yarra [OPTIONS]"), std::string::npos) << line << ": " << got.err;
  }
}

// Called through a link named tr, the program shows that last path component, neither the
// directory before it nor the name of the link's target.
TEST(Cli, UsageLineNamesTheProgramAsCalled) {
  TempDir dir;
  ASSERT_EQ(::symlink(testkit::yarra_bin().c_str(), (dir / "tr").c_str()), 0);
  Output got = testkit::run({dir / "tr", "-h"});
  EXPECT_EQ(got.out.substr(0, got.out.find('\n')), "Usage: tr [OPTIONS]");
}

// Having no settings is not a failure. In `-w x -v` the -v comes after the workdir and no version
// is printed, unlike `-v -w x` above. The message keeps the relative path even when the workdir is
// absolute.
TEST(Cli, MissingSettingsEndWithStatus0) {
  TempDir dir;
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-w", "x", "-v"}, {"-w", dir.path()}}) {
    Output got = yarra(args, in(dir));
    EXPECT_EQ(got.status, 0) << testing::PrintToString(args);
    EXPECT_EQ(got.out, "") << testing::PrintToString(args);
    EXPECT_EQ(got.err, miss) << testing::PrintToString(args);
  }
}

// Only a/ holds settings, and they are broken on purpose: status 1 proves the file was read, while
// a misread workdir would end with status 0 and the "miss" message. In `-w=a` the equals sign is
// not part of the path.
TEST(Cli, EveryFormOfTheWorkdirReachesItsSettings) {
  TempDir dir;
  dir.write("a/.yarran/tran.yml", "a: [\n");
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"-w", "a"}, {"-w=a"}, {"-wa"}, {"--workdir=a"}, {"--workdir", "a"}}) {
    Output got = yarra(args, in(dir));
    EXPECT_EQ(got.status, 1) << testing::PrintToString(args) << ": " << got.err;
    EXPECT_EQ(got.err.rfind("Error: ", 0), 0u) << testing::PrintToString(args) << ": " << got.err;
  }
}

TEST(Cli, InvalidSettingsEndWithTheErrorReport) {
  TempDir dir;
  dir.write(".yarran/tran.yml", "en: [zh\n");
  Output got = yarra({}, in(dir));
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err.rfind("Error: ", 0), 0u) << got.err;
  EXPECT_EQ(got.err.back(), '\n');
}

// These six bytes once crashed the YAML library as it tore its parser down.
TEST(Cli, YamlThatUpsetTheLibraryIsAnErrorInEverySettingsFile) {
  // The length is given because the text ends in a NUL, which would otherwise end the string one
  // byte early.
  const std::string bad("? e:\t\0", 6);
  for (const char* rel : {".yarran/tran.yml", ".yarran/src.yml", ".yarran/term/en.yml"}) {
    TempDir dir;
    dir.write(".yarran/tran.yml", "\"*\":\n  en: zh\n");
    dir.write(".yarran/term/zh.yml", "");
    dir.write("en/a.md", "# A\n");
    // Replaces one of the valid files written above, so the error can only come from the file
    // under test.
    dir.write(rel, bad);
    testkit::RunOptions opt = in(dir);
    opt.env["YARRAN_API"] = "http://127.0.0.1:1/";
    Output got = yarra({}, opt);
    EXPECT_EQ(got.status, 1) << rel << ": " << got.err;
    EXPECT_EQ(got.err.rfind("Error: ", 0), 0u) << rel << ": " << got.err;
    EXPECT_NE(got.err.find("cannot use tab for indentation of block entry"), std::string::npos)
        << rel << ": " << got.err;
  }
}

TEST(Cli, UnknownCurrentDirectoryBecomesDot) {
  TempDir dir;
  // The shell deletes the directory it stands in and then becomes the binary, passed as $0, which
  // so starts without a current directory.
  Output got = testkit::run(
      {"/bin/sh", "-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\"", testkit::yarra_bin()}, in(dir));
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.err, miss);
}

// The count is checked before the options take effect, since even -v fails. A variable set to
// nothing is refused too, not treated as unset.
TEST(Cli, InvalidWorkerCountIsAnInternalFailure) {
  for (const char* value : {"0", "-2", "abc", "", "3x"}) {
    Output got = yarra({"-v"}, with_env("YARRA_WORKER_THREADS", value));
    EXPECT_EQ(got.status, 101) << value;
    EXPECT_EQ(got.out, "") << value;
    EXPECT_NE(got.err.find("YARRA_WORKER_THREADS"), std::string::npos) << value << ": " << got.err;
  }
  Output got = yarra({"-v"}, with_env("YARRA_WORKER_THREADS", "1"));
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, short_version);
}

// /dev/full fails writes for lack of space, and `>&-` starts the program with standard output
// closed. Thanks to exec, the status and the error text are the binary's own.
TEST(Cli, FailedWriteOfTheHelpIsAnError) {
  struct Case {
    const char* redirect;
    const char* err;
  } cases[] = {
      {">/dev/full", "Error: standard output: No space left on device\n"},
      {">&-", "Error: standard output: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    Output got = testkit::run({"/bin/sh", "-c", std::string("exec \"$0\" -h ") + c.redirect, testkit::yarra_bin()});
    EXPECT_EQ(got.status, 1) << c.redirect;
    EXPECT_EQ(got.err, c.err) << c.redirect;
  }
}

// Only the directive at fault is quoted, and the warning stays out of standard output.
TEST(Cli, InvalidLogDirectiveIsWarnedAboutAndTheRunGoesOn) {
  Output got = yarra({"-v"}, with_env("YARRA_LOG", "info,loud"));
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, short_version);
  EXPECT_EQ(got.err, "warning: ignoring invalid YARRA_LOG directive \"loud\"\n");
}

}  // namespace
}  // namespace yarra
