/*
 * Starts a program through a launcher and turns the launcher's report into times, memory and a
 * status. The report comes back on descriptor 3, apart from the program's standard output, which
 * is kept or dropped. The parent drains the output, then the report, and only then waits, so a
 * full output pipe cannot stall both sides. The two helpers turn a nonzero status into an
 * exception.
 */
#include "bench/child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace bench {

Measured measure(const Command& cmd) {
  // Through the small launcher, which measures the program from close by.
  std::vector<char*> args{const_cast<char*>(LAUNCH_BIN)};
  for (const auto& a : cmd.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The command's entries go ahead of the inherited ones, so a lookup that takes the first match
  // finds them; duplicates are kept.
  std::vector<std::string> env_txt(cmd.env);
  for (char** e = environ; *e != nullptr; ++e) env_txt.emplace_back(*e);
  // Pointers are taken only once env_txt is complete, since its growth can move the strings.
  std::vector<char*> env;
  for (auto& e : env_txt) env.push_back(e.data());
  env.push_back(nullptr);

  int pipe_fd[2] = {-1, -1};
  if (cmd.capture && ::pipe2(pipe_fd, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  int report_fd[2] = {-1, -1};
  if (::pipe2(report_fd, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on 3 stays open across exec, while the original pipe ends, opened close-on-exec, do
  // not.
  posix_spawn_file_actions_adddup2(&actions, report_fd[1], 3);
  if (cmd.capture) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cmd.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cmd.cwd.c_str());

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(report_fd[1]);
  Measured m;
  if (cmd.capture) {
    ::close(pipe_fd[1]);
    char buf[4096];
    // Ends when the last write end closes, which is why the parent has closed its own. A failed
    // spawn skips the loop, and EINTR reads again.
    for (ssize_t got; rc == 0 && (got = ::read(pipe_fd[0], buf, sizeof buf)) != 0;) {
      if (got > 0) m.out.append(buf, static_cast<std::size_t>(got));
      if (got < 0 && errno != EINTR) break;
    }
    ::close(pipe_fd[0]);
  }
  std::string report;
  char buf[256];
  for (ssize_t got; rc == 0 && (got = ::read(report_fd[0], buf, sizeof buf)) != 0;) {
    if (got > 0) report.append(buf, static_cast<std::size_t>(got));
    if (got < 0 && errno != EINTR) break;
  }
  ::close(report_fd[0]);
  // posix_spawn returns its error number instead of setting errno. The throw waits until the pipe
  // ends are closed.
  if (rc != 0) throw std::runtime_error("cannot start " + std::string(LAUNCH_BIN) + ": " + std::strerror(rc));
  int status = 0;
  ::waitpid(pid, &status, 0);
  int code = 0;
  long long wall_ns = 0;
  long long user_us = 0;
  long long system_us = 0;
  long peak_kb = 0;
  // This status is the launcher's own; the program's is the first number of the report. A report
  // with fewer than five numbers counts as a failed start.
  if (status != 0 ||
      std::sscanf(report.c_str(), "%d %lld %lld %lld %ld", &code, &wall_ns, &user_us, &system_us, &peak_kb) != 5)
    throw std::runtime_error("cannot start " + cmd.argv[0]);
  m.wall_ms = static_cast<double>(wall_ns) / 1e6;
  m.cpu_ms = static_cast<double>(user_us + system_us) / 1e3;
  m.peak_mb = static_cast<double>(peak_kb) / 1024;
  m.status = code;
  return m;
}

Measured measure_ok(const Command& cmd, const std::string& what) {
  Measured m = measure(cmd);
  if (m.status != 0)
    throw std::runtime_error(what + ": " + cmd.argv[0] + " ended with status " + std::to_string(m.status));
  return m;
}

void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("set-up command failed: " + cmd);
}

}  // namespace bench
