/*
 * Gives tests a temporary directory, child processes and the paths of the built binaries. run()
 * makes the pipes, has start() fork and exec, reads the outputs in a poll loop until they end, and
 * then reaps the child. start() itself does not wait, so a direct caller has to reap the process
 * id it gets.
 */
#include "tests/testkit/testkit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "lib/fsio/fsio.h"

extern char** environ;

namespace yarra::testkit {

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the X's in place, so tmpl holds
  // the real name afterwards.
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/yarra-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "kept test directory %s\n", path_.c_str());
    return;
  }
  std::error_code ec;
  // Removal needs owner access to the top directory, which a test may have taken away. Errors go
  // to ec, since a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view rel) const { return fsio::join(path_, rel); }

void TempDir::write(std::string_view rel, std::string_view data) const { fsio::write_file(*this / rel, data); }

std::string TempDir::read(std::string_view rel) const { return fsio::read_file(*this / rel); }

bool TempDir::exists(std::string_view rel) const { return ::access((*this / rel).c_str(), F_OK) == 0; }

int start(const std::vector<std::string>& argv, const RunOptions& opt, int in_fd, int out_fd, int err_fd) {
  // Everything the child needs is built before the fork: the test process
  // has threads, and the child of a threaded process may only make
  // async-signal-safe calls (an allocation can deadlock on a lock that
  // another thread held at the fork).
  std::vector<std::string> env_txt;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    // Inherited entries named in env or unset_env are dropped here. Those of env are appended
    // afterwards, so a name in both ends up set.
    bool replaced = opt.env.contains(std::string(name));
    for (const auto& gone : opt.unset_env) replaced = replaced || gone == name;
    if (!replaced) env_txt.emplace_back(entry);
  }
  for (const auto& [k, v] : opt.env) env_txt.push_back(k + "=" + v);
  // These pointers reach into env_txt, which must not grow or change from here until the exec.
  std::vector<char*> envp;
  for (auto& e : env_txt) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (in_fd >= 0) ::dup2(in_fd, 0);
    if (out_fd >= 0) ::dup2(out_fd, 1);
    if (err_fd >= 0) ::dup2(err_fd, 2);
    // Status 126 means that the directory or a limit could not be set, 127 below that execve
    // failed. _exit skips the exit handlers and stdio buffers copied from the test process.
    if (!opt.cwd.empty() && ::chdir(opt.cwd.c_str()) != 0) ::_exit(126);
    if (opt.file_size_limit > 0) {
      const rlimit size{opt.file_size_limit, opt.file_size_limit};
      const rlimit no_core{0, 0};
      if (::setrlimit(RLIMIT_FSIZE, &size) != 0 || ::setrlimit(RLIMIT_CORE, &no_core) != 0) ::_exit(126);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

Output run(const std::vector<std::string>& argv, const RunOptions& opt) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // A write end left open in the child would hold back end of file; dup2 clears close-on-exec on
  // the copies the child does need.
  if (::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC) || ::pipe2(in_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = start(argv, opt, in_pipe[0], out_pipe[1], opt.stderr_fd >= 0 ? opt.stderr_fd : err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (opt.stderr_fd >= 0) {
    ::close(err_pipe[0]);
    // poll ignores a negative descriptor, and open_fds then starts at 1.
    err_pipe[0] = -1;
  }
  ::close(in_pipe[0]);
  if (!opt.stdin_data.empty()) {
    ssize_t ignored = ::write(in_pipe[1], opt.stdin_data.data(), opt.stdin_data.size());
    (void)ignored;
  }
  ::close(in_pipe[1]);
  if (opt.started) opt.started(pid);

  Output result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.timeout_sec);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = err_pipe[0] >= 0 ? 2 : 1;
  bool killed = false;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The child is killed once, and the loop goes on to collect what is still in the pipes.
    if (left.count() <= 0 && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    // Waits at most a second per pass, and less near the deadline: with 250 ms left, 250.
    int n = ::poll(fds, 2, killed ? 1000 : static_cast<int>(std::min<long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A closed write end can report POLLHUP without POLLIN; the read then returns 0 and retires
      // the descriptor.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // A child killed at the deadline by SIGKILL (9) gives 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

// The environment wins, so a test can be pointed at another build.
static std::string from_env(const char* name, const char* built) {
  // An empty variable counts as unset and gives the built path.
  const char* value = std::getenv(name);
  return value && *value ? value : built;
}

std::string yarra_bin() { return from_env("YARRA_BIN", YARRA_BIN_PATH); }

std::string serve_bin() { return from_env("YARRA_SERVE_BIN", YARRA_SERVE_BIN_PATH); }

std::string source_dir() { return from_env("YARRA_SOURCE_DIR", YARRA_SOURCE_PATH); }

}  // namespace yarra::testkit
