#include "src/cli.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "lib/loginit/loginit.h"
#include "lib/par/pool.h"
#include "lib/proto_tran/error.h"
#include "lib/service/api_base.h"
#include "src/advice.h"
#include "src/args.h"
#include "src/error.h"
#include "src/plan_report.h"
#include "src/recv.h"
#include "src/report.h"
#include "src/runtime.h"
#include "src/scan.h"
#include "src/tran.h"

namespace yarra {
namespace {

constexpr int k_exit_usage = 2;
constexpr int k_exit_pending = 3;
constexpr int k_exit_internal = 101;

// A closed standard descriptor would be handed out by the next open(), and
// log lines or the help would then land in that file. A read-only /dev/null
// holds the place, so writes to it fail as they would on a closed one.
void hold_standard_fds() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null = ::open("/dev/null", O_RDONLY);
      if (null != -1 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
      }
    }
  }
}

void write_stderr(const std::string& txt) { std::fwrite(txt.data(), 1, txt.size(), stderr); }

void write_stdout(const std::string& txt) {
  std::fwrite(txt.data(), 1, txt.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    throw std::system_error(errno, std::generic_category(), "standard output");
  }
}

std::string current_dir() {
  std::error_code ec;
  std::string dir = std::filesystem::current_path(ec).string();
  return ec || dir.empty() ? "." : dir;
}

// --dry-run and --check: the scan alone, shown on standard output.
int show_plan(const RunArgs& run, const std::string& workdir) {
  const Plan plan = scan(workdir, true);
  if (run.check) {
    write_stdout(plan_summary(plan));
    return plan.up_to_date() ? 0 : k_exit_pending;
  }
  write_stdout(run.json ? plan_json(plan) : plan_text(plan));
  return 0;
}

// The passes over the command line and, unless they end the process, the run.
int run_command(Runtime& runtime, const std::string& program, const std::vector<std::string>& args) {
  VersionArgs version = version_args(args);
  if (version.version == 1) {
    write_stdout(YARRA_VERSION "\n");
    return 0;
  }
  if (version.version >= 2 || version.vv) {
    write_stdout("ver:" YARRA_VERSION "\ntarget:" YARRA_TARGET "\n");
    return 0;
  }

  RunArgs run;
  try {
    run = run_args(program, args);
  } catch (const UsageError& e) {
    write_stderr(e.what());
    return k_exit_usage;
  }
  if (run.help) {
    write_stdout(run.help_txt);
    return 0;
  }

  const std::string workdir = run.workdir ? *run.workdir : current_dir();
  try {
    if (run.dry_run || run.check) return show_plan(run, workdir);
    runtime.block_on(tran(workdir, service::api_base()));
  } catch (const Error& e) {
    write_stderr(std::string(e.what()) + "\n");
  } catch (const Interrupted& e) {
    write_stderr(
        std::string("Interrupted: the translations written so far are recorded; run yarra again to finish.\n"));
    return 128 + e.signal;
  }
  return 0;
}

}  // namespace

int run_main(int argc, char** argv) {
  // The scans of a big tree allocate on many threads at once, and growing
  // each thread's heap a page run at a time serialises them on the
  // kernel's memory-map lock: grow it in larger steps.
  mallopt(M_TOP_PAD, 16 << 20);
  hold_standard_fds();
  loginit::init();
  std::signal(SIGPIPE, SIG_IGN);

  try {
    par::worker_count();
  } catch (const std::exception& e) {
    write_stderr(std::string(e.what()) + "\n");
    return k_exit_internal;
  }

  try {
    Runtime runtime;
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    return run_command(runtime, program_name(argc > 0 ? argv[0] : nullptr), args);
  } catch (const proto_tran::InternalError& e) {
    write_stderr(std::string("internal failure: ") + e.what() + "\n");
    return k_exit_internal;
  } catch (const std::exception& e) {
    const std::string advice = advice_for(e, service::api_base());
    write_stderr("Error: " + report(e) + "\n" + (advice.empty() ? "" : "\n" + advice + "\n"));
    return 1;
  } catch (...) {
    write_stderr("internal failure: an exception of unknown type\n");
    return k_exit_internal;
  }
}

}  // namespace yarra
