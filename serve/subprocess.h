#pragma once
// Runs a program with a text on its standard input and collects what it
// writes, without a shell in between.
#include <string>
#include <string_view>
#include <vector>

namespace yarra::serve {

struct Finished {
  int status = 0;  // the exit status, or 128 + the signal
  std::string out;
  std::string err;
};

// Throws std::system_error when the program cannot be started.
Finished run_program(const std::vector<std::string>& argv, std::string_view input);

}  // namespace yarra::serve
