#pragma once
// A temporary documentation project that the built binary runs on, the
// translating service wrapped so that its requests can be read back, and
// views of what a run left on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/fsio/fsio.h"
#include "lib/proto_tran/service.h"
#include "lib/proto_tran/zstd.h"
#include "serve/server.h"
#include "serve/translator.h"
#include "tests/testkit/project.h"
#include "tests/testkit/pty.h"
#include "tests/testkit/testkit.h"

namespace yarra::e2e {

using testkit::Stamp;

// The languages' codes on the wire, and the tran.yml most tests start from.
inline constexpr std::uint32_t en = 0, zh = 1, de = 3, ja = 4;
inline constexpr const char* en_to_zh = "\"*\":\n  en: zh\n";

// The project fixture with the built binary to run on it.
class Project : public testkit::Project {
 public:
  using testkit::Project::Project;

  testkit::Output run(const std::string& api, std::map<std::string, std::string> env = {},
                      std::function<void(int pid)> started = {}) const {
    testkit::RunOptions opt;
    opt.env = std::move(env);
    opt.started = std::move(started);
    return run_with(api, {}, std::move(opt));
  }

  // Runs with `args` after the project's directory.
  testkit::Output run_with(const std::string& api, const std::vector<std::string>& args,
                           testkit::RunOptions opt = {}) const {
    std::vector<std::string> argv{testkit::yarra_bin(), "-w", root};
    argv.insert(argv.end(), args.begin(), args.end());
    opt.env["YARRAN_API"] = api;
    return testkit::run(argv, opt);
  }

  // Runs with standard error on a terminal of 200 columns; gives the exit
  // status and everything drawn there.
  std::pair<int, std::string> run_on_terminal(const std::string& api) const {
    testkit::Pty terminal(200, 50);
    testkit::RunOptions opt;
    opt.stderr_fd = terminal.fd();
    const int status = run_with(api, {}, std::move(opt)).status;
    return {status, terminal.output()};
  }
};

// The run ended well and said nothing on standard error.
inline void expect_success(const testkit::Output& got) {
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.err, "");
}

// The request a PUT carried.
inline proto_tran::Tran sent(const serve::Request& put) {
  return proto_tran::decode_tran(proto_tran::decompress(put.body));
}

// The source paths a request sends for translation, sorted.
inline std::vector<std::string> rels(const proto_tran::Tran& tran) {
  std::vector<std::string> out;
  for (const auto& li : tran.tran_li) {
    for (const auto& rel_txt : li.rel_txt_li) out.push_back(rel_txt.rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The translating handler of yarra-serve, with every PUT it answered kept.
class Recorder final : public serve::Handler {
 public:
  boost::asio::awaitable<serve::Answer> tran(serve::Request request) override {
    {
      std::lock_guard lock(mutex_);
      puts_.push_back(request);
    }
    co_return co_await inner_.tran(std::move(request));
  }
  boost::asio::awaitable<void> stream(std::string token, serve::Socket& socket) override {
    co_await inner_.stream(std::move(token), socket);
  }
  std::vector<serve::Request> puts() const {
    std::lock_guard lock(mutex_);
    return puts_;
  }

 private:
  serve::Translator inner_{[](const std::string&) {}};
  mutable std::mutex mutex_;
  std::vector<serve::Request> puts_;
};

struct Translating {
  explicit Translating(std::string prefix = "/") : server(recorder, std::move(prefix)) {}
  std::string base() const { return server.base(); }
  std::vector<serve::Request> puts() const { return recorder->puts(); }

  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  serve::Server server;
};

// The relative paths of every file below `dir`, recursively.
inline std::vector<std::string> files_below(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) out.push_back(std::filesystem::relative(entry.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace yarra::e2e
