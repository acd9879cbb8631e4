// The network module: only a run that talks to the service loads it, with
// libcurl and OpenSSL behind it; a program that cannot load it does
// everything else and says in one line what is wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/fsio/fsio.h"
#include "tests/project.h"
#include "tests/service/test_service.h"
#include "tests/testkit/refusing_port.h"

namespace yarra {
namespace {

using e2e::Project;
using e2e::Translating;
using testing::HasSubstr;
using testing::Not;
using testservice::TestService;

using e2e::en_to_zh;

// What the dynamic linker loaded while `argv` ran (LD_DEBUG=files lines).
std::string loaded_by(std::vector<std::string> argv, const std::string& api) {
  testkit::RunOptions opt;
  opt.env["LD_DEBUG"] = "files";
  opt.env["YARRAN_API"] = api;
  const testkit::Output got = testkit::run(argv, opt);
  EXPECT_EQ(got.status, 0) << argv.back() << ": " << got.err;
  return got.err;
}

TEST(NetModule, OnlyARunThatSendsLoadsIt) {
  Translating service;
  Project project(en_to_zh);
  project.write("en/a.md", "# A\n");
  const std::string bin = testkit::yarra_bin();

  const std::string first = loaded_by({bin, "-w", project.root}, service.base());
  EXPECT_THAT(first, HasSubstr("yarra-net.so"));
  EXPECT_THAT(first, HasSubstr("libcurl"));

  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {bin, "-v"}, {bin, "-w", project.root}, {bin, "-w", project.root, "--check"}}) {
    const std::string loaded = loaded_by(argv, service.base());
    EXPECT_THAT(loaded, HasSubstr("libc.so"));
    for (const char* lib : {"yarra-net.so", "libcurl", "libssl", "libcrypto"}) {
      EXPECT_THAT(loaded, Not(HasSubstr(lib))) << argv.back();
    }
  }

  // The module brings no C++ runtime of its own: a run that sends loads the
  // shared libstdc++ only where the program itself does (a sanitizer's
  // runtime needs it), never a second one beside the program's.
  const bool program_loads_it = loaded_by({bin, "-v"}, service.base()).find("libstdc++") != std::string::npos;
  EXPECT_EQ(first.find("libstdc++") != std::string::npos, program_loads_it);
}

// A copy of the program, in bin/ of a folder of its own, with `module`
// (nothing when empty) where an installed module would be.
struct Installed {
  explicit Installed(const std::string& module) {
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::copy_file(testkit::yarra_bin(), program);
    if (!module.empty()) dir.write("lib/yarra/yarra-net.so", module);
  }
  testkit::TempDir dir;
  std::string program = dir / "bin/yarra";
};

// The installed module sends, and what it throws (the service's refusal,
// the address that cannot be reached) is caught and reported by the program.
TEST(NetModule, InstalledModuleSendsAndItsErrorsReachTheProgram) {
  const std::string module =
      fsio::read_file((std::filesystem::path(testkit::yarra_bin()).parent_path() / "yarra-net.so").string());
  Installed installed(module);
  Project project(en_to_zh);
  project.write("en/a.md", "# A\n");
  auto run = [&](const std::string& api) {
    testkit::RunOptions opt;
    opt.env["YARRAN_API"] = api;
    return testkit::run({installed.program, "-w", project.root}, opt);
  };

  TestService busy;
  busy.answer({503, "busy"});
  testkit::Output got = run(busy.base());
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "Error: 503 Service Unavailable busy\n");

  const testkit::RefusingPort refusing;
  got = run("http://127.0.0.1:" + std::to_string(refusing.port()) + "/");
  EXPECT_EQ(got.status, 1);
  EXPECT_THAT(got.err, HasSubstr("Error: Couldn't connect to server"));

  Translating service;
  got = run(service.base());
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(project.read("zh/a.md"), "# (zh) A\n");
}

TEST(NetModule, ProgramThatCannotLoadItSendsNothingAndSaysWhy) {
  for (const char* module : {"", "not a shared object\n"}) {
    Translating service;
    Project project(en_to_zh);
    project.write("en/a.md", "# A\n");
    Installed installed(module);
    testkit::RunOptions opt;
    opt.env["YARRAN_API"] = service.base();

    const testkit::Output check = testkit::run({installed.program, "-w", project.root, "--check"}, opt);
    EXPECT_EQ(check.status, 3) << module << check.err;

    const testkit::Output got = testkit::run({installed.program, "-w", project.root}, opt);
    EXPECT_EQ(got.status, 101) << module;
    EXPECT_THAT(got.err, HasSubstr(installed.dir / "lib/yarra/yarra-net.so")) << module;
    EXPECT_THAT(got.err, HasSubstr(": reinstall yarra\n")) << module;
    EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
    EXPECT_TRUE(service.puts().empty()) << module;
    EXPECT_FALSE(project.exists("zh/a.md")) << module;
  }
}

}  // namespace
}  // namespace yarra
