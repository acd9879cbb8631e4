// Times whole `yarra` runs on generated projects in a git work tree, against
// the test service: the first run and the no-change run, wall time and peak
// memory, and the no-change run side by side with `git status --porcelain`
// (untracked cache on) in alternating rounds.
// An older build given with --baseline joins the alternating rounds, so that
// a change is measured against what it replaces.
// usage: run_bench [--files 10000,100000] [--rounds 5] [--baseline YARRA] [--keep]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "bench/series.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

struct Child {
  double ms = 0;
  long peak_kb = 0;
};

pid_t start(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env_add) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_txt(env_add);
  for (char** e = environ; *e; ++e) env_txt.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_txt) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// Runs a program to its end: wall time and peak resident memory.
Child run(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env_add = {}) {
  auto begin = std::chrono::steady_clock::now();
  pid_t pid = start(argv, cwd, env_add);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Child out;
  out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  out.peak_kb = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
  return out;
}

// A port nobody listens on right now.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

void wait_listening(int port) {
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (up) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  throw std::runtime_error("the service does not listen");
}

// The service, stopped when the benchmark leaves.
class Service {
 public:
  explicit Service(int port) : pid_(start({YARRA_SERVE_BIN, "--port", std::to_string(port)}, {}, {})) {
    wait_listening(port);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
};


void bench_tree(const std::string& tools, std::size_t files, int rounds, const std::string& baseline, bool keep) {
  char tmpl[] = "/tmp/run-bench-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  const std::string base = tmpl;
  const std::string proj = base + "/p";
  std::cout << "== " << files << " Markdown files per language (en -> zh ja), " << std::thread::hardware_concurrency()
            << " processors, tree " << proj << std::endl;

  // Sources only: existing translations would be adopted, and the first
  // run is to translate and write every one of them.
  sh(tools + "/gen-project " + proj + " --files " + std::to_string(files) + " --langs en >/dev/null");
  fs::create_directories(proj + "/.yarran/term");
  std::ofstream(proj + "/.yarran/tran.yml") << "~:\n  en: zh ja\n";
  const std::string git = "cd " + proj + " && git ";
  sh(git + "init -q && " + git + "config user.email b@b && " + git + "config user.name b && " + git +
     "config core.untrackedCache true && " + git + "config gc.auto 0 && " + git + "add -A && " + git +
     "commit -qm init");

  int port = free_port();
  Service service(port);
  const std::vector<std::string> env = {"YARRAN_API=http://127.0.0.1:" + std::to_string(port) + "/"};
  const std::vector<std::string> yarra = {YARRA_BIN};

  Child first = run(yarra, proj, env);
  std::printf("first run       %9.1f ms  peak %7ld KB\n", first.ms, first.peak_kb);
  // The translations are committed, so that git, too, finds nothing to report.
  sh(git + "add -A && " + git + "commit -qm translated && " + git + "status --porcelain >/dev/null");

  std::map<std::string, Series> s;
  long peak = 0;
  for (int r = 0; r < rounds; ++r) {
    Child again = run(yarra, proj, env);
    s["yarra no-change"].ms.push_back(again.ms);
    peak = std::max(peak, again.peak_kb);
    s["git status"].ms.push_back(run({"/usr/bin/git", "status", "--porcelain"}, proj).ms);
    if (!baseline.empty()) s["baseline"].ms.push_back(run({baseline}, proj, env).ms);
  }
  for (const auto& [name, series] : s) {
    std::printf("%-15s median %7.1f ms  min %7.1f  max %7.1f\n", name.c_str(), series.median(), series.min(), series.max());
  }
  std::printf("no-change peak  %ld KB\n", peak);
  std::printf("yarra no-change / git status  %.2f\n", s["yarra no-change"].median() / s["git status"].median());
  if (!baseline.empty()) {
    std::printf("baseline / git status         %.2f\n", s["baseline"].median() / s["git status"].median());
  }
  std::printf("\n");
  // No automatic packing (gc.auto 0), which ran in the background and
  // raced the removal.
  if (!keep) sh("rm -rf " + base);
}

}  // namespace

int main(int argc, char** argv) {
  TreeOptions opt;
  std::string baseline;
  if (!opt.parse(argc, argv, {{"--baseline", &baseline}})) {
    std::cerr << "usage: run_bench [--files 10000,100000] [--rounds 5] [--baseline YARRA] [--keep]\n";
    return 2;
  }
  try {
    for (auto n : opt.sizes) bench_tree(YARRA_TOOLS_DIR, n, opt.rounds, baseline, opt.keep);
  } catch (const std::exception& e) {
    std::cerr << "run_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
