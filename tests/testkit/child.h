#pragma once
// A program left running in the background while a test talks to it, with
// its standard output and error on one pipe.
#include <sys/types.h>

#include <string>
#include <vector>

namespace yarra::testkit {

class Child {
 public:
  // Starts `argv` (argv[0] is the program path) with the test's environment.
  explicit Child(const std::vector<std::string>& argv);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Ends it with SIGTERM and waits for it.
  ~Child();

  // The next line it printed, without the line feed; throws when none comes
  // within `timeout_sec` or the pipe ends.
  std::string read_line(int timeout_sec = 10);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

}  // namespace yarra::testkit
