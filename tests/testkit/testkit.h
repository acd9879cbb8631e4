#pragma once
// Shared test helpers: a temporary directory per test and child processes.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace yarra::testkit {

// A fresh directory under $TMPDIR, removed when the test passed and kept
// (its path printed) when it failed.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  // path() joined with `rel`.
  std::string operator/(std::string_view rel) const;
  // Writes `data` to path()/rel, creating directories.
  void write(std::string_view rel, std::string_view data) const;
  std::string read(std::string_view rel) const;
  bool exists(std::string_view rel) const;

 private:
  std::string path_;
};

struct Output {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
};

struct RunOptions {
  std::string cwd;                         // empty: the test's own
  std::map<std::string, std::string> env;  // set in the child
  std::vector<std::string> unset_env;      // removed in the child
  std::string stdin_data;
  int timeout_sec = 60;                  // the child is killed after this
  std::function<void(int pid)> started;  // told the child's process id
  int stderr_fd = -1;                    // standard error goes here (err stays empty); -1: collected
  // The largest file the child may write, in bytes (RLIMIT_FSIZE; 0: no
  // limit): a write past it ends the child with SIGXFSZ, no core dump, at
  // a point the test chooses.
  std::uint64_t file_size_limit = 0;
};

// Starts `argv` (argv[0] is the program path) with the environment, and in
// the directory, that `opt` gives, on the given standard input, output and
// error (-1: the test's own); gives its process id.
int start(const std::vector<std::string>& argv, const RunOptions& opt, int in_fd, int out_fd, int err_fd);

// Runs `argv` and collects its output.
Output run(const std::vector<std::string>& argv, const RunOptions& opt = {});

// The built binaries and the source tree root.
std::string yarra_bin();
std::string serve_bin();
std::string source_dir();

}  // namespace yarra::testkit
