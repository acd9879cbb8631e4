// yarra against yarra-serve's handler with real backends and settings.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "serve/server.h"
#include "serve/sqlite_memory.h"
#include "serve/translator.h"
#include "tests/project.h"

namespace yarra {
namespace {

using e2e::Project;

struct Service {
  explicit Service(serve::TranslatorOptions options)
      : translator(std::make_shared<serve::Translator>(
            [this](const std::string& line) {
              std::lock_guard lock(mutex);
              log += line + "\n";
            },
            std::move(options))),
        server(translator) {}
  std::string base() const { return server.base(); }
  std::string with_credentials(const std::string& userinfo) const {
    return "http://" + userinfo + "@127.0.0.1:" + std::to_string(server.port()) + "/";
  }

  std::mutex mutex;
  std::string log;
  std::shared_ptr<serve::Translator> translator;
  serve::Server server;
};

void copy_example(const Project& project, const char* rel) {
  project.write(rel, fsio::read_file(testkit::source_dir() + "/examples/docs/" + rel));
}

TEST(Serve, ApertiumTranslatesTheExampleIntoSpanishAndKeepsItsCode) {
  serve::TranslatorOptions options;
  options.backends = serve::Backends::parse("es=apertium", {});
  Service service(std::move(options));
  Project project("guide/**/*.md:\n  en: es\n");
  copy_example(project, "en/guide/install.md");
  copy_example(project, "en/guide/usage.md");
  copy_example(project, ".yarran/term/en.yml");

  const testkit::Output got = project.run(service.base());
  ASSERT_EQ(got.status, 0) << got.err << service.log;
  const std::string install = project.read("es/guide/install.md");
  const std::string usage = project.read("es/guide/usage.md");
  EXPECT_NE(install.find("archivo"), std::string::npos) << install;
  EXPECT_NE(install.find("```sh\ntar xf example.tar.gz\ncd example\n```\n"), std::string::npos) << install;
  EXPECT_NE(install.find("](usage.md)"), std::string::npos) << install;
  EXPECT_NE(usage.find("glosario"), std::string::npos) << usage;
  EXPECT_NE(usage.find("`.yarran/tran.yml`"), std::string::npos) << usage;
  EXPECT_NE(usage.find("<kbd>Ctrl</kbd>+<kbd>C</kbd>"), std::string::npos) << usage;
  EXPECT_TRUE(install.ends_with(".\n") && !install.ends_with("\n\n")) << install;
}

// Options come from --config as from the command line, and a name the
// program does not know is an error rather than a setting silently lost.
TEST(Serve, ReadsItsOptionsFromAFile) {
  struct Case {
    const char* file;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {"backend = \"*=nope\"\n", 1, "unknown backend \"nope\""},
      {"# the stream's login\ncredentials-env = \"YARRA_TEST_NOT_SET\"\n", 2, "YARRA_TEST_NOT_SET is not set"},
      {"colour = 1\n", 110, "colour"},
  };
  testkit::TempDir dir;
  for (const Case& c : cases) {
    fsio::write_file(dir / "serve.toml", c.file);
    testkit::RunOptions opt;
    opt.unset_env.push_back("YARRA_TEST_NOT_SET");
    opt.timeout_sec = 20;
    const testkit::Output got = testkit::run({testkit::serve_bin(), "--config", dir / "serve.toml"}, opt);
    EXPECT_EQ(got.status, c.status) << c.file << got.err;
    EXPECT_NE(got.err.find(c.said), std::string::npos) << c.file << got.err;
  }
}

TEST(Serve, CredentialsAreRequiredOnTheRequestAndTheStream) {
  serve::TranslatorOptions options;
  options.credentials = "team:s3cret";
  Service service(std::move(options));
  Project project("\"*\":\n  en: zh\n");
  project.write("en/a.md", "# A\n");

  for (const std::string& api : {service.base(), service.with_credentials("team:wrong")}) {
    const testkit::Output refused = project.run(api);
    EXPECT_EQ(refused.status, 1) << api;
    EXPECT_NE(refused.err.find("401"), std::string::npos) << refused.err;
    EXPECT_FALSE(project.exists("zh/a.md"));
  }
  const testkit::Output got = project.run(service.with_credentials("team:s3cret"));
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_NE(service.log.find("PUT /tran: refused with 401"), std::string::npos) << service.log;
  EXPECT_EQ(service.log.find("s3cret"), std::string::npos) << "credentials logged";
  EXPECT_EQ(project.read("zh/a.md"), "# (zh) A\n");
}

TEST(Serve, OversizedRequestIsAnswered413) {
  serve::TranslatorOptions options;
  options.max_request = 64;
  Service service(std::move(options));
  Project project("\"*\":\n  en: zh\n");
  std::string big;
  for (int i = 0; i < 2000; ++i)
    big += "Line " + std::to_string(i * 7919) + " of a page that does not compress away.\n";
  project.write("en/a.md", big);
  const testkit::Output got = project.run(service.base());
  EXPECT_EQ(got.status, 1);
  EXPECT_NE(got.err.find("413"), std::string::npos) << got.err;
  EXPECT_NE(service.log.find("PUT /tran: refused with 413: larger than 64 bytes"), std::string::npos) << service.log;
}

// A hand fix is remembered: after an edit of another paragraph of its
// source, the fixed paragraph comes back as fixed, and only the new one
// reaches the backend.
TEST(Serve, HandFixSurvivesAnEditOfAnotherParagraph) {
  testkit::TempDir data;
  serve::TranslatorOptions options;
  options.memory = std::make_shared<serve::SqliteMemory>(data.path());
  Service service(std::move(options));
  Project project("\"*\":\n  en: zh\n");
  project.write("en/a.md", "# Title\n\nFirst paragraph of the page.\n\nSecond paragraph.\n");
  ASSERT_EQ(project.run(service.base()).status, 0);
  ASSERT_EQ(project.read("zh/a.md"), "# (zh) Title\n\n(zh) First paragraph of the page.\n\n(zh) Second paragraph.\n");

  project.write("zh/a.md", "# (zh) Title\n\nFixed by hand.\n\n(zh) Second paragraph.\n");
  ASSERT_EQ(project.run(service.base()).status, 0);
  project.write("en/a.md", "# Title\n\nFirst paragraph of the page.\n\nSecond paragraph, edited.\n");
  const testkit::Output got = project.run(service.base());
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(project.read("zh/a.md"), "# (zh) Title\n\nFixed by hand.\n\n(zh) Second paragraph, edited.\n");
  EXPECT_NE(service.log.find("memory 2 human / 0 machine, 1 backend calls"), std::string::npos) << service.log;
}

}  // namespace
}  // namespace yarra
