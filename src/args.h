#pragma once
// The two passes over the command line.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace yarra {

// First pass, over -v/--version (counted), --vv and -h/--help only. It never
// fails: it stops at the first argument it does not know (such as -w) and
// keeps what came before.
struct VersionArgs {
  uint8_t version = 0;  // saturates at 255
  bool vv = false;
};
VersionArgs version_args(const std::vector<std::string>& args);

// Second pass, strict, with -w/--workdir and the plan options added.
struct RunArgs {
  bool help = false;
  std::optional<std::string> workdir;
  bool dry_run = false;  // print the plan, change nothing
  bool json = false;     // the plan as JSON
  bool check = false;    // exit 3 when work is pending
  std::string help_txt;
};

// what() is the parser's message followed by the usage.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `program` is the name shown in the usage line; `args` excludes it.
// Throws UsageError.
RunArgs run_args(const std::string& program, const std::vector<std::string>& args);

// The name of the program for its usage line: the last component of argv[0].
std::string program_name(const char* argv0);

}  // namespace yarra
