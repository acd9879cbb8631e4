/*
 * Runs a program to its end, feeding it the input and collecting its standard output and error
 * separately. A single poll loop on the calling thread serves the three pipes until both outputs
 * are closed, and then the program is waited for. The call blocks with no time limit.
 */
#include "serve/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace yarra::serve {
namespace {

// Index 0 is the read end, 1 the write end, and -1 marks a closed one. O_CLOEXEC keeps the spare
// ends out of the program: holding the write end of its own input, it would not see that input
// end. The copies made by dup2 lose the flag.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

// A program that exits without reading all of its input must not take the
// calling process down with a broken pipe: the signal is held back on this
// thread while the program runs, and taken away if it came.
class BrokenPipeHeld {
 public:
  BrokenPipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Remembered so that the destructor does not take away a signal that was pending before this
    // object existed.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~BrokenPipeHeld() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      // A zero timeout takes the signal without waiting. This must happen before the old mask
      // returns, or the signal would be delivered.
      const timespec now{0, 0};
      sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

}  // namespace

// argv must not be empty, since its first entry names the program, which is looked up in PATH.
Finished run_program(const std::vector<std::string>& argv, std::string_view input) {
  BrokenPipeHeld held;
  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The program starts with the signals as a program expects them, not as
  // this process has them.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipe_signal;
  sigemptyset(&none);
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // A child inherits the signal mask, in which SIGPIPE is blocked at this point, and an ignored
  // signal stays ignored across exec. Hence both are reset.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe_signal);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number instead of setting errno.
  if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "cannot start " + argv[0]);
  // The program's ends are closed here; while this process held a write end of the outputs,
  // reading them would not come to an end.
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);

  Finished done;
  std::size_t written = 0;
  if (input.empty()) in.close_end(1);
  char buffer[65536];
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in.fd[1] >= 0) fds[n++] = {in.fd[1], POLLOUT, 0};
    if (out.fd[0] >= 0) fds[n++] = {out.fd[0], POLLIN, 0};
    if (err.fd[0] >= 0) fds[n++] = {err.fd[0], POLLIN, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // Any event counts, not only POLLIN: a hang-up can come alone, and read() then reports the
      // end.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in.fd[1]) {
        ssize_t w = ::write(in.fd[1], input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A failed write, as when the program has closed its input, only stops the feeding; its
        // output is still collected.
        if (w < 0 || written == input.size()) in.close_end(1);
        continue;
      }
      Pipe& p = fds[i].fd == out.fd[0] ? out : err;
      ssize_t r = ::read(p.fd[0], buffer, sizeof buffer);
      if (r <= 0) {
        p.close_end(0);
      } else {
        (&p == &out ? done.out : done.err).append(buffer, static_cast<std::size_t>(r));
      }
    }
  }
  // Input may be left over when both outputs are closed. A program still reading would wait for
  // more, and waitpid() for the program.
  in.close_end(1);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit code of 3 gives 3; death by signal 9 gives 128 + 9 = 137, as shells report it.
  done.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return done;
}

}  // namespace yarra::serve
