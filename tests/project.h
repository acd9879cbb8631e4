#pragma once
// A temporary documentation project that the built binary runs on, the
// translating service wrapped so that its requests can be read back, and
// views of what a run left on disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fsio/fsio.h"
#include "proto_tran/service.h"
#include "proto_tran/zstd.h"
#include "serve/server.h"
#include "serve/translator.h"
#include "testkit/testkit.h"

extern char** environ;

namespace yarra::e2e {

// A record file as found: its bytes and its modification time.
struct Stamp {
  std::string bytes;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Stamp& stamp) {
  return os << stamp.bytes.size() << " bytes, mtime " << stamp.mtime_ns;
}

class Project {
 public:
  // The project lives one level below the temporary directory, so that a
  // write that escapes it can still be seen.
  explicit Project(std::string_view tran_yml) : root(tmp / "proj") {
    write(".yarran/tran.yml", tran_yml);
    fsio::create_dirs(path(".yarran/term"));
  }

  std::string path(std::string_view rel) const { return fsio::join(root, rel); }
  void write(std::string_view rel, std::string_view data) const { fsio::write_file(path(rel), data); }
  std::string read(std::string_view rel) const { return fsio::read_file(path(rel)); }
  bool exists(std::string_view rel) const { return std::filesystem::exists(path(rel)); }
  void remove(std::string_view rel) const { std::filesystem::remove(path(rel)); }

  testkit::Output run(const std::string& api, std::map<std::string, std::string> env = {}) const {
    testkit::RunOptions opt;
    opt.env = std::move(env);
    opt.env["YARRAN_API"] = api;
    return testkit::run({testkit::yarra_bin(), "-w", root}, opt);
  }

  // Runs with standard error on a terminal of 200 columns; gives the exit
  // status and everything drawn there. Standard output is dropped.
  std::pair<int, std::string> run_on_terminal(const std::string& api) const {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 200;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    // Built before the fork: the child of a threaded process must not
    // allocate (see testkit::run).
    const std::string bin = testkit::yarra_bin();
    std::vector<std::string> env_txt;
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("YARRAN_API=")) env_txt.emplace_back(*e);
    }
    env_txt.push_back("YARRAN_API=" + api);
    std::vector<char*> envp;
    for (auto& e : env_txt) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string w = "-w";
    char* argv[] = {const_cast<char*>(bin.c_str()), w.data(), const_cast<char*>(root.c_str()), nullptr};
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::dup2(slave, 2);
      if (null_fd >= 0) ::dup2(null_fd, 1);
      ::close(master);
      ::execve(bin.c_str(), argv, envp.data());
      ::_exit(127);
    }
    if (null_fd >= 0) ::close(null_fd);
    ::close(slave);
    std::string drawn;
    char buf[4096];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) drawn.append(buf, static_cast<std::size_t>(n));
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), drawn};
  }

  // Every record file of the project (the caches and the source map), by
  // path relative to the project.
  std::map<std::string, Stamp> records() const {
    std::map<std::string, Stamp> out;
    auto add = [&](const std::filesystem::path& file) {
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0) return;
      out[std::filesystem::relative(file, root).string()] = {
          fsio::read_file(file.string()), st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
    };
    add(path(".yarran/src.yml"));
    if (std::filesystem::exists(path(".yarran/hash"))) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path(".yarran/hash"))) {
        if (entry.is_regular_file()) add(entry.path());
      }
    }
    return out;
  }

  testkit::TempDir tmp;
  std::string root;
};

// The request a PUT carried.
inline proto_tran::Tran sent(const serve::Request& put) {
  return proto_tran::decode_tran(proto_tran::decompress(put.body));
}

// The relative paths a request asks to translate, sorted.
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
