// The memory of yarra-serve across jobs: a generated project whose every
// source changes before each run, so that each run is a full job; prints
// the service's resident set after the first job and after the last.
//
//   serve_memory_bench [files=1000] [jobs=50] [memory]
//
// With "memory", the service keeps its translation memory in the project's
// temporary directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Starts argv[0] by its path, with no PATH search, and returns at once: the caller has to wait for
// the pid. A negative out_fd leaves the child on the parent's standard output.
pid_t spawn(const std::vector<std::string>& argv, int out_fd) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (out_fd >= 0) ::dup2(out_fd, 1);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Resident set in KiB, or -1 when the status file can't be read or has no such line, as for a
// process already gone.
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The label is six characters long; strtol skips the blanks after it and stops at the unit, so
    // "VmRSS:   20480 kB" gives 20480.
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Overwrites the same files for each job; the job number in the heading is what makes every source
// differ from the last run. The "en" directory must exist already, as ofstream creates none.
void write_sources(const fs::path& root, int files, int job) {
  for (int i = 0; i < files; ++i) {
    std::ofstream out(root / "en" / ("p" + std::to_string(i) + ".md"));
    out << "# Page " << i << " of job " << job << "\n\n";
    for (int p = 0; p < 12; ++p) {
      out << "A paragraph with `code`, a [link](other.md) and **bold** words, number " << p << ".\n\n";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int jobs = argc > 2 ? std::atoi(argv[2]) : 50;
  char tmpl[] = "/tmp/yarra-serve-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  fs::create_directories(root / ".yarran" / "term");
  fs::create_directories(root / "en");
  std::ofstream(root / ".yarran" / "tran.yml") << "\"*\":\n  en: zh ja\n";

  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0) return 1;
  std::vector<std::string> serve_args{YARRA_SERVE_BIN, "--port", "0"};
  if (argc > 3 && std::string(argv[3]) == "memory") {
    serve_args.push_back("--data");
    serve_args.push_back((root / ".bench-memory").string());
  }
  const pid_t serve = spawn(serve_args, pipe_fd[1]);
  ::close(pipe_fd[1]);
  FILE* serve_out = ::fdopen(pipe_fd[0], "r");
  char line[512] = {};
  // Blocks until the service prints its first line, so no job starts before its address is known.
  if (!std::fgets(line, sizeof line, serve_out)) return 1;
  const std::string first(line);
  const std::size_t at = first.find("http://");
  const std::string base = first.substr(at, first.find(' ', at) - at);
  ::setenv("YARRAN_API", base.c_str(), 1);

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("%d files x 2 languages per job, %d jobs, service at %s\n", files, jobs, base.c_str());
  std::printf("%6s %12s\n", "job", "RSS (MiB)");
  for (int job = 1; job <= jobs; ++job) {
    write_sources(root, files, job);
    int status = 0;
    ::waitpid(spawn({YARRA_BIN, "-w", root.string()}, ::open("/dev/null", O_WRONLY)), &status, 0);
    // A failed exec ends up here too, as exit code 127. Leaving the loop still stops the service
    // and removes the tree.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "yarra failed in job %d\n", job);
      break;
    }
    // With 50 jobs this prints rows 1, 10 and 50.
    if (job == 1 || job == 10 || job == jobs) std::printf("%6d %12.1f\n", job, rss_kib(serve) / 1024.0);
  }
  ::kill(serve, SIGTERM);
  ::waitpid(serve, nullptr, 0);
  // Comes after the service has been reaped, since its data directory may lie under root.
  fs::remove_all(root);
  return 0;
}
