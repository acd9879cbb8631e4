#pragma once
// Runs a program to its end and measures it from outside: wall time, the
// CPU time of the child (user + system) and its peak resident set.
#include <string>
#include <vector>

namespace bench {

struct Measured {
  double wall_ms = 0;
  double cpu_ms = 0;
  double peak_mb = 0;
  int status = 0;   // the exit status, or 128 + the signal that ended it
  std::string out;  // standard output, when asked for
};

struct Command {
  std::vector<std::string> argv;      // argv[0] is a path
  std::string cwd = {};               // empty: this process's
  std::vector<std::string> env = {};  // NAME=value added to this process's
  bool capture = false;               // keep standard output, else /dev/null
};

// Throws std::runtime_error when the program cannot be started.
Measured measure(const Command& cmd);

// measure(), and a status other than 0 is an error that names `what`.
Measured measure_ok(const Command& cmd, const std::string& what);

// Runs a shell command for the set-up; a failure is an error.
void sh(const std::string& cmd);

}  // namespace bench
