// Starts one program, waits for it and writes its cost to descriptor 3 as
// "STATUS WALL_NS USER_US SYSTEM_US PEAK_KB". It exists so that the peak
// resident set is the program's own: the kernel carries the peak of the
// process that starts a program over into it, and the benchmarks that
// start programs hold far more memory than this small process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  // The report descriptor is ours alone.
  if (::fcntl(3, F_SETFD, FD_CLOEXEC) != 0) return 127;
  timespec begin{};
  timespec end{};
  ::clock_gettime(CLOCK_MONOTONIC, &begin);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[1], nullptr, nullptr, argv + 1, environ) != 0) return 127;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return 127;
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  const long long wall_ns = (end.tv_sec - begin.tv_sec) * 1'000'000'000LL + (end.tv_nsec - begin.tv_nsec);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto us = [](const timeval& t) { return static_cast<long long>(t.tv_sec) * 1'000'000 + t.tv_usec; };
  char line[128];
  const int size = std::snprintf(line, sizeof line, "%d %lld %lld %lld %ld\n", code, wall_ns, us(usage.ru_utime),
                                 us(usage.ru_stime), usage.ru_maxrss);
  return ::write(3, line, static_cast<std::size_t>(size)) == size ? 0 : 127;
}
