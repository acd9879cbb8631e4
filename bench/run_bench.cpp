// Every row of the performance table in one run, each beside its reference,
// in alternating rounds (medians, [min-max]):
//   - the no-change run against `git status --porcelain` (untracked cache
//     on), on a project of 3 files and on 3 x N pages for each --files size:
//     wall time, CPU time (user + system) and peak memory of both children;
//   - `yarra -v` against `git --version`: what starting a process costs;
//   - the first run of --first sources (0: none) into two languages through
//     yarra-serve's pseudo backend, against the bytes of the texts it sends;
//   - the result stream (stream_bench, --stream results, 0: none) against
//     the one-thread write floor.
// An older build given with --baseline joins the no-change rounds; with
// --project, an existing project (up to date, in a git work tree: a real
// documentation tree) gets a no-change row too. Trees go to $TMPDIR
// (default /tmp) and are removed unless --keep.
// usage: run_bench [--files 10000,100000] [--rounds 5] [--first 10000]
//                  [--first-rounds 3] [--stream 20000] [--baseline YARRA]
//                  [--project DIR] [--keep]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/child.h"
#include "bench/gen/project.h"
#include "bench/series.h"

namespace {

namespace fs = std::filesystem;
using bench::Command;
using bench::measure_ok;
using bench::Measured;
using bench::sh;

struct Figures {
  Series wall, cpu, peak;

  void add(const Measured& m) {
    wall.ms.push_back(m.wall_ms);
    cpu.ms.push_back(m.cpu_ms);
    peak.ms.push_back(m.peak_mb);
  }
};

std::string range(const Series& s, const char* unit, int decimals, double scale = 1) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.*f %s [%.*f-%.*f]", decimals, s.median() / scale, unit, decimals, s.min() / scale,
                decimals, s.max() / scale);
  return buf;
}

// Times of minutes in seconds, so that the columns stay readable.
std::string range_ms(const Series& s, int decimals) {
  return s.median() >= 10000 ? range(s, "s", 1, 1000) : range(s, "ms", decimals);
}

std::string brief(const Figures& f) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.1f ms wall, %.0f ms CPU, %.1f MB peak", f.wall.median(), f.cpu.median(),
                f.peak.median());
  return buf;
}

std::string times(double a, double b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2fx", b > 0 ? a / b : 0.0);
  return buf;
}

void print_figures(const std::string& name, const Figures& f) {
  std::printf("  %-14s wall %-26s CPU %-26s peak %s\n", name.c_str(), range_ms(f.wall, 1).c_str(),
              range_ms(f.cpu, 0).c_str(), range(f.peak, "MB", 1).c_str());
}

// The summary at the end, in the shape of the performance table.
struct Row {
  std::string work, yarra, reference, ratio, target;
};

void print_table(const std::vector<Row>& rows) {
  std::printf("| work | yarra | reference | ratio | target |\n|---|---|---|---|---|\n");
  for (const auto& r : rows) {
    std::printf("| %s | %s | %s | %s | %s |\n", r.work.c_str(), r.yarra.c_str(), r.reference.c_str(), r.ratio.c_str(),
                r.target.c_str());
  }
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return up;
}

// yarra-serve with its default (pseudo) backend, stopped when the row ends.
class Service {
 public:
  explicit Service(int port) : port_(port) {
    const std::string bin = YARRA_SERVE_BIN;
    const std::string port_txt = std::to_string(port);
    std::fflush(stdout);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl(bin.c_str(), bin.c_str(), "--port", port_txt.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 400 && !listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!listening(port)) throw std::runtime_error(bin + " does not listen on port " + port_txt);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string api() const { return "YARRAN_API=http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int port_;
  pid_t pid_ = -1;
};

struct Options {
  TreeOptions trees;
  std::size_t first = 10000;
  int first_rounds = 3;
  long stream = 20000;
  std::string baseline;
  std::string project;  // an existing project, up to date, in a git work tree
};

std::string git_in(const std::string& proj) { return "git -C " + proj + " "; }

// A tree of 3 x 100k files and their git objects takes minutes to remove on
// one thread.
void remove_tree(const std::string& dir) {
  sh("find " + dir + " -mindepth 2 -maxdepth 2 -print0 | xargs -0 -r -P 4 rm -rf && rm -rf " + dir);
}

// A generated project committed to git, so that git too has nothing to
// report; its untracked cache is written by the first status. Objects are
// stored uncompressed: status never reads them, and compressing 3 x 100k
// files takes minutes.
gen::ProjectStats committed_tree(const std::string& proj, const gen::ProjectOptions& opt) {
  sh("git init -q " + proj);
  const auto stats = gen::write_project(proj, opt);
  const std::string git = git_in(proj);
  sh(git + "config user.email bench@example.org && " + git + "config user.name bench && " + git +
     "config gc.auto 0 && " + git + "config core.looseCompression 0 && " + git + "config core.untrackedCache true && " +
     git + "add -A && " + git + "commit -qm generated && " + git + "status --porcelain >/dev/null && " + git +
     "status --porcelain >/dev/null");
  return stats;
}

std::string git_status(const std::string& proj) {
  return measure_ok({{"/usr/bin/git", "status", "--porcelain"}, proj, {}, true}, "git status").out;
}

// The no-change run beside git status. The service address names a port
// nobody listens on: a run that wanted to send would fail.
void no_change_row(const std::string& label, const std::string& proj, const std::string& target, const Options& o,
                   std::vector<Row>& rows) {
  const std::vector<std::string> env = {"YARRAN_API=http://127.0.0.1:" + std::to_string(free_port()) + "/"};
  const Command yarra{{YARRA_BIN}, proj, env};
  const Command git{{"/usr/bin/git", "status", "--porcelain"}, proj};
  const Command baseline{{o.baseline}, proj, env};
  measure_ok(yarra, "a no-change run");  // warm-up, and the check that it is one
  const std::string before = git_status(proj);
  Figures y, g, b;
  for (int r = 0; r < o.trees.rounds; ++r) {
    y.add(measure_ok(yarra, "a no-change run"));
    g.add(measure_ok(git, "git status"));
    if (!o.baseline.empty()) b.add(measure_ok(baseline, "the baseline's no-change run"));
  }
  if (const std::string after = git_status(proj); after != before) {
    throw std::runtime_error("the no-change runs changed " + proj + ":\n" + after);
  }
  std::printf("no-change run, %s, %d rounds\n", label.c_str(), o.trees.rounds);
  print_figures("yarra", y);
  print_figures("git status", g);
  if (!o.baseline.empty()) print_figures("baseline", b);
  const std::string ratio = times(y.wall.median(), g.wall.median()) + " wall, " +
                            times(y.cpu.median(), g.cpu.median()) + " CPU, " + times(y.peak.median(), g.peak.median()) +
                            " memory";
  std::printf("  yarra / git    %s\n", ratio.c_str());
  if (!o.baseline.empty()) {
    std::printf("  baseline / git %s wall, %s CPU\n", times(b.wall.median(), g.wall.median()).c_str(),
                times(b.cpu.median(), g.cpu.median()).c_str());
  }
  std::printf("\n");
  rows.push_back(
      {"no-change run, " + label, brief(y), "`git status --porcelain`, untracked cache: " + brief(g), ratio, target});
}

void version_row(const Options& o, std::vector<Row>& rows) {
  const Command yarra{{YARRA_BIN, "-v"}};
  const Command git{{"/usr/bin/git", "--version"}};
  Figures y, g;
  for (int r = 0; r < 4 * o.trees.rounds; ++r) {
    y.add(measure_ok(yarra, "yarra -v"));
    g.add(measure_ok(git, "git --version"));
  }
  std::printf("start-up, %d rounds\n", 4 * o.trees.rounds);
  print_figures("yarra -v", y);
  print_figures("git --version", g);
  std::printf("\n");
  rows.push_back({"`yarra -v`", brief(y), "`git --version`: " + brief(g),
                  times(y.wall.median(), g.wall.median()) + " wall", "< 3 ms wall"});
}

// Everything a run leaves, so that the next round is a first run again.
void forget_run(const std::string& proj, const std::vector<std::string>& targets) {
  for (const auto& code : targets) fs::remove_all(proj + "/" + code);
  for (const auto& e : fs::directory_iterator(proj + "/.yarran")) {
    const auto name = e.path().filename();
    if (name != "tran.yml" && name != "term") fs::remove_all(e.path());
  }
}

void first_run_row(const std::string& base, const Options& o, std::vector<Row>& rows) {
  gen::ProjectOptions opt;
  opt.md_files = o.first;
  opt.sources_only = true;
  const std::string proj = base + "/first";
  sh("git init -q " + proj);  // the project's .gitignore counts only in a work tree
  const gen::ProjectStats stats = gen::write_project(proj, opt);
  const std::size_t results = stats.pages * (opt.langs.size() - 1);
  Service service(free_port());
  const Command yarra{{YARRA_BIN}, proj, {service.api()}};
  Figures y;
  for (int r = 0; r < o.first_rounds; ++r) {
    forget_run(proj, {opt.langs.begin() + 1, opt.langs.end()});
    y.add(measure_ok(yarra, "the first run"));
  }
  // What the first run left must be a no-change state.
  measure_ok({{YARRA_BIN}, proj, {"YARRAN_API=http://127.0.0.1:" + std::to_string(free_port()) + "/"}},
             "the run after the first run");
  const double texts_mb = static_cast<double>(stats.source_bytes) / (1 << 20);
  std::printf("first run, %zu sources -> %zu results, yarra-serve pseudo, %d rounds, texts %.1f MB\n", stats.pages,
              results, o.first_rounds, texts_mb);
  print_figures("yarra", y);
  std::printf("  peak / texts   %.2fx\n\n", y.peak.median() / texts_mb);
  char target[96];
  std::snprintf(target, sizeof target, "<= %.1f s wall (25 s per 100k sources), <= 2x the texts",
                25.0 * static_cast<double>(o.first) / 100000);
  char yarra_txt[128];
  std::snprintf(yarra_txt, sizeof yarra_txt, "%.2f s wall, %.1f s CPU, %.0f MB peak (texts: %.0f MB)",
                y.wall.median() / 1000, y.cpu.median() / 1000, y.peak.median(), texts_mb);
  rows.push_back({"first run, " + std::to_string(stats.pages) + " sources -> " + std::to_string(results) +
                      " results, yarra-serve pseudo",
                  yarra_txt, "-", times(y.peak.median(), texts_mb) + " the texts", target});
}

// One line of stream_bench: a mode and tree, results/s, floor files/s.
struct StreamLine {
  std::string what;
  double recv = 0, floor = 0;
};

std::vector<StreamLine> parse_stream(const std::string& out) {
  std::vector<StreamLine> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    for (const char* tree : {"fresh tree", "existing files"}) {
      const auto at = line.find(tree);
      if (at == std::string::npos) continue;
      StreamLine l;
      std::istringstream rest(line.substr(at + std::string(tree).size()));
      if (!(rest >> l.recv >> l.floor)) continue;
      std::istringstream words(line.substr(0, at));
      for (std::string w; words >> w;) l.what += w + " ";
      l.what += tree;
      lines.push_back(l);
    }
  }
  return lines;
}

void stream_row(const std::string& base, const Options& o, std::vector<Row>& rows) {
  const Command cmd{{STREAM_BENCH, std::to_string(o.stream), "2048", base + "/stream"}, {}, {}, true};
  std::map<std::string, std::pair<Series, Series>> rates;  // recv, floor
  std::vector<std::string> order;
  for (int r = 0; r < o.trees.rounds; ++r) {
    const auto lines = parse_stream(measure_ok(cmd, "stream_bench").out);
    if (lines.empty()) throw std::runtime_error("stream_bench printed no line of results per second");
    for (const auto& l : lines) {
      if (!rates.contains(l.what)) order.push_back(l.what);
      rates[l.what].first.ms.push_back(l.recv);
      rates[l.what].second.ms.push_back(l.floor);
    }
  }
  std::printf("result stream, %ld results of 2 KiB, %d rounds (results/s against the floor's files/s)\n", o.stream,
              o.trees.rounds);
  std::string yarra_txt, floor_txt, ratio_txt;
  for (const auto& what : order) {
    const auto& [recv, floor] = rates[what];
    std::printf("  %-32s recv %-24s floor %-24s %s\n", what.c_str(), range(recv, "/s", 0).c_str(),
                range(floor, "/s", 0).c_str(), times(recv.median(), floor.median()).c_str());
    const std::string sep = yarra_txt.empty() ? "" : "; ";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1fk", recv.median() / 1000);
    yarra_txt += sep + what + " " + buf + " results/s";
    std::snprintf(buf, sizeof buf, "%.1fk", floor.median() / 1000);
    floor_txt += sep + buf;
    ratio_txt += sep + times(recv.median(), floor.median());
  }
  std::printf("\n");
  rows.push_back({"result stream, " + std::to_string(o.stream) + " results of 2 KiB (stream_bench)", yarra_txt,
                  "one-thread write floor, files/s: " + floor_txt, ratio_txt, ">= 0.8x"});
}

void run_all(const Options& o) {
  const std::string base = fs::temp_directory_path() / ("run-bench-" + std::to_string(::getpid()));
  fs::create_directories(base);
  std::printf("%u processors, trees in %s\n\n", std::thread::hardware_concurrency(), base.c_str());
  std::vector<Row> rows;

  gen::ProjectOptions small;
  small.md_files = 1;
  small.with_skipped = false;
  committed_tree(base + "/small", small);
  no_change_row("3 files", base + "/small", "<= 2.0x wall", o, rows);
  if (!o.project.empty()) no_change_row(o.project, o.project, "<= 1.0x wall", o, rows);
  version_row(o, rows);
  for (auto n : o.trees.sizes) {
    gen::ProjectOptions opt;
    opt.md_files = n;
    const auto start = std::chrono::steady_clock::now();
    const std::string proj = base + "/p" + std::to_string(n);
    const auto stats = committed_tree(proj, opt);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("(3 x %zu .md/.yml files, %zu files in all, generated and committed in %.0f s)\n", stats.pages,
                stats.files, secs);
    no_change_row("3 x " + std::to_string(n) + " sources (" + std::to_string(stats.pages) + " .md/.yml each)", proj,
                  "<= 0.8x wall, <= 1.0x CPU, <= 1.2x memory", o, rows);
    if (!o.trees.keep) remove_tree(proj);
  }
  if (o.first > 0) first_run_row(base, o, rows);
  if (o.stream > 0) stream_row(base, o, rows);
  print_table(rows);
  if (!o.trees.keep) remove_tree(base);
}

}  // namespace

int main(int argc, char** argv) {
  // Whole lines, so that the children never inherit half a buffer.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options o;
  std::string first, first_rounds, stream;
  if (!o.trees.parse(argc, argv,
                     {{"--baseline", &o.baseline},
                      {"--project", &o.project},
                      {"--first", &first},
                      {"--first-rounds", &first_rounds},
                      {"--stream", &stream}})) {
    std::cerr << "usage: run_bench [--files 10000,100000] [--rounds 5] [--first 10000] [--first-rounds 3] "
                 "[--stream 20000] [--baseline YARRA] [--project DIR] [--keep]\n";
    return 2;
  }
  try {
    if (!first.empty()) o.first = std::stoul(first);
    if (!first_rounds.empty()) o.first_rounds = std::max(1, std::stoi(first_rounds));
    if (!stream.empty()) o.stream = std::stol(stream);
    run_all(o);
  } catch (const std::exception& e) {
    std::cerr << "run_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
