// The programs as installed by `cmake --install`, and as the Debian package
// unpacked into a scratch root puts them, with a whole run of the installed
// yarra against the installed yarra-serve.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "tests/testkit/child.h"
#include "tests/testkit/testkit.h"

namespace yarra {
namespace {

using testing::HasSubstr;

testkit::Output run_ok(const std::vector<std::string>& argv, testkit::RunOptions opt = {}) {
  testkit::Output got = testkit::run(argv, opt);
  EXPECT_EQ(got.status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << got.err;
  return got;
}

// The package names of a Depends field: "a (>= 1), b | c" gives a, b, c.
std::vector<std::string> package_names(const std::string& depends) {
  std::vector<std::string> out;
  std::istringstream in(depends);
  for (std::string item; std::getline(in, item, ',');) {
    std::istringstream alternatives(item);
    for (std::string alternative; std::getline(alternatives, alternative, '|');) {
      std::istringstream words(alternative);
      std::string name;
      if (words >> name) out.push_back(name);
    }
  }
  return out;
}

// The installed packages and the names they provide.
std::set<std::string> installed_names() {
  const testkit::Output got =
      testkit::run({"/usr/bin/dpkg-query", "-W", "-f", "${db:Status-Abbrev}|${Package}|${Provides}\n"});
  std::set<std::string> out;
  std::istringstream in(got.out);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("ii")) continue;
    const std::size_t bar = line.find('|');
    const std::size_t provides = line.find('|', bar + 1);
    out.insert(line.substr(bar + 1, provides - bar - 1));
    for (const std::string& name : package_names(line.substr(provides + 1))) out.insert(name);
  }
  return out;
}

TEST(Install, PutsProgramsManPagesAndCompletionsInTheUsualPlaces) {
  testkit::TempDir tmp;
  run_ok({YARRA_CMAKE, "--install", YARRA_BUILD_DIR, "--prefix", tmp / "local"});
  for (const char* rel : {"bin/yarra", "lib/yarra/yarra-net.so", "bin/yarra-serve", "share/man/man1/yarra.1.gz",
                          "share/man/man1/yarra-serve.1.gz", "share/bash-completion/completions/yarra",
                          "share/bash-completion/completions/yarra-serve", "share/zsh/site-functions/_yarra"}) {
    EXPECT_TRUE(tmp.exists(std::string("local/") + rel)) << rel;
  }
  EXPECT_EQ(run_ok({tmp / "local/bin/yarra", "-v"}).out, YARRA_VERSION "\n");
}

TEST(Package, DeclaresItsDependenciesAndRunsFromAScratchRoot) {
  testkit::TempDir tmp;
  testkit::RunOptions slow;
  slow.timeout_sec = 280;
  run_ok({YARRA_CPACK, "--config", YARRA_BUILD_DIR "/CPackConfig.cmake", "-G", "DEB", "-B", tmp / "pkg"}, slow);
  std::string deb;
  for (const auto& entry : std::filesystem::directory_iterator(tmp / "pkg")) {
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  }
  ASSERT_FALSE(deb.empty()) << "no .deb in " << tmp / "pkg";

  EXPECT_EQ(run_ok({"/usr/bin/dpkg-deb", "-f", deb, "Package"}).out, "yarra\n");
  EXPECT_EQ(run_ok({"/usr/bin/dpkg-deb", "-f", deb, "Version"}).out, YARRA_VERSION "\n");
  const std::string depends = run_ok({"/usr/bin/dpkg-deb", "-f", deb, "Depends"}).out;
  const std::vector<std::string> names = package_names(depends);
  // libzstd, libfyaml and RE2 are linked in from their archives; libcurl
  // and OpenSSL are the network module's.
  for (const char* lib : {"libc6", "libstdc++6", "libcurl4", "libssl3"}) {
    EXPECT_THAT(names, testing::Contains(lib)) << depends;
  }
  // Every declared package is a real one: the programs run here, so each
  // must be installed on this machine, or provided by an installed one
  // (libspdlog1.10 provides libspdlog1.10-fmt9).
  const std::set<std::string> installed = installed_names();
  for (const std::string& name : names) EXPECT_TRUE(installed.contains(name)) << name;

  const std::string root = tmp / "root";
  run_ok({"/usr/bin/dpkg", "-x", deb, root});
  for (const char* rel :
       {"usr/bin/yarra", "usr/lib/yarra/yarra-net.so", "usr/bin/yarra-serve", "usr/share/man/man1/yarra.1.gz",
        "usr/share/man/man1/yarra-serve.1.gz", "usr/share/bash-completion/completions/yarra",
        "usr/share/bash-completion/completions/yarra-serve", "usr/share/zsh/vendor-completions/_yarra"}) {
    EXPECT_TRUE(tmp.exists("root/" + std::string(rel))) << rel;
  }
  EXPECT_EQ(run_ok({root + "/usr/bin/yarra", "-v"}).out, YARRA_VERSION "\n");

  const testkit::Output man = run_ok({"/usr/bin/man", "--warnings", "-l", root + "/usr/share/man/man1/yarra.1.gz"});
  EXPECT_EQ(man.err, "");
  EXPECT_THAT(man.out, HasSubstr("EXIT STATUS"));

  // bash-completion finds the installed file by the command's name.
  const testkit::Output loaded = run_ok({"/bin/bash", "--norc", "--noprofile", "-c",
                                         "source /usr/share/bash-completion/bash_completion && "
                                         "BASH_COMPLETION_USER_DIR=" +
                                             root +
                                             "/usr/share/bash-completion && "
                                             "__load_completion yarra-serve && complete -p yarra-serve"});
  EXPECT_EQ(loaded.out, "complete -F _yarra_serve yarra-serve\n");

  testkit::Child serve({root + "/usr/bin/yarra-serve", "--port", "0"});
  const std::string listening = serve.read_line();
  const std::string prefix = "yarra-serve listening on ";
  const std::size_t at = listening.find(prefix);
  ASSERT_NE(at, std::string::npos) << listening;
  const std::string address =
      listening.substr(at + prefix.size(), listening.find(' ', at + prefix.size()) - at - prefix.size());
  tmp.write("docs/.yarran/tran.yml", "\"*\":\n  en: zh\n");
  std::filesystem::create_directories(tmp / "docs/.yarran/term");
  tmp.write("docs/en/index.md", "# Hello\n\nA first page.\n");
  testkit::RunOptions opt;
  opt.env["YARRAN_API"] = address;
  const testkit::Output got = run_ok({root + "/usr/bin/yarra", "-w", tmp / "docs"}, opt);
  EXPECT_EQ(got.err, "");
  ASSERT_TRUE(tmp.exists("docs/zh/index.md"));
  EXPECT_THAT(tmp.read("docs/zh/index.md"), HasSubstr("(zh)"));
  EXPECT_TRUE(tmp.exists("docs/.yarran/src.yml"));

  // The service's refusal, thrown in the network module, reaches the
  // program's report.
  tmp.write("docs/en/index.md", "# Hello again\n");
  opt.env["YARRAN_API"] = address + "elsewhere/";
  const testkit::Output refused = testkit::run({root + "/usr/bin/yarra", "-w", tmp / "docs"}, opt);
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, testing::StartsWith("Error: 404 Not Found"));
}

}  // namespace
}  // namespace yarra
