// Times the change scanner on generated projects against what git and the
// machine itself can do, side by side in alternating rounds:
//   (a) a no-change compare of three language directories, one after the
//       other and all at once (and, for reference, as a whole Scan followed
//       by its Diff), against `git status --porcelain` and a bare readdir +
//       fstatat walk;
//   (b) a first-run hash of one language against a bare threaded hasher and
//       `xxhsum -H2`.
// usage: scan_bench [--files 10000,100000] [--rounds 5] [--keep] [--tree DIR]
// (--tree: generate the tree in DIR, or use the one a former --keep left
// there, for one size)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/gen/project.h"
#include "bench/series.h"
#include "lib/change/change.h"
#include "lib/par/task.h"

extern char** environ;

namespace {

using yarra::change::compare;
using yarra::change::Scan;
namespace fs = std::filesystem;

const std::vector<std::string> k_langs = {"en", "zh", "ja"};

// Runs a shell command for the set-up; any failure ends the benchmark.
void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

// Runs a program with its output thrown away and returns its wall time.
double run_ms(const std::vector<std::string>& argv, const std::string& cwd = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double time_ms(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

bool is_md_yml(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  auto ext = name.substr(dot + 1);
  return ext == "md" || ext == "yml";
}

const yarra::walk::Filter k_filter = [](std::string_view name, yarra::walk::Type type) {
  return type == yarra::walk::Type::Dir || is_md_yml(name);
};

void bench_tree(std::size_t files, int rounds, bool keep, std::string base) {
  char tmpl[] = "/tmp/scan-bench-XXXXXX";
  const bool reuse = !base.empty() && fs::exists(base + "/p");
  if (base.empty()) {
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    base = tmpl;
  }
  const std::string proj = base + "/p";
  const std::string hash_dir = base + "/hash";
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());

  std::cout << "== " << files << " Markdown files per language, " << threads << " threads, tree " << proj << "\n";
  auto setup = time_ms([&] {
    if (reuse) return;
    sh("git init -q " + proj);
    gen::ProjectOptions opt;
    opt.md_files = files;
    gen::write_project(proj, opt);
    sh("cd " + proj + " && git config user.email b@b && git config user.name b && git config gc.auto 0" +
       " && git add -A && git commit -qm init && git config core.untrackedCache true && git status >/dev/null");
  });
  std::cout << "set-up " << static_cast<long>(setup / 1000) << " s\n";

  // The first run writes the caches that the no-change runs compare with.
  std::size_t total = 0;
  for (const auto& lang : k_langs) {
    auto diff = Scan::create(proj + "/" + lang, k_filter).diff(hash_dir + "/" + lang + ".yml");
    total += diff.changed.size() + diff.unchanged.size();
    diff.save();
  }
  {
    std::ofstream list(base + "/en.list");
    for (const auto& [rel, len_ts] : Scan::create(proj + "/en", k_filter).map) list << proj << "/en/" << rel << "\n";
  }
  std::cout << "files compared: " << total << "\n";

  auto no_change = [&] {
    std::size_t changed = 0;
    for (const auto& lang : k_langs) {
      changed += compare(proj + "/" + lang, hash_dir + "/" + lang + ".yml", k_filter).changed.size();
    }
    if (changed != 0) throw std::runtime_error("a no-change run found changes");
  };
  // The same in two steps: the whole Scan first, then its Diff.
  auto two_steps = [&] {
    std::size_t changed = 0;
    for (const auto& lang : k_langs) {
      changed += Scan::create(proj + "/" + lang, k_filter).diff(hash_dir + "/" + lang + ".yml").changed.size();
    }
    if (changed != 0) throw std::runtime_error("a no-change run found changes");
  };
  // As a run compares its languages: all at once, the processors shared.
  auto no_change_at_once = [&] {
    const unsigned share = std::max(1u, threads / static_cast<unsigned>(k_langs.size()));
    std::vector<yarra::par::Task<std::size_t>> changed;
    for (const auto& lang : k_langs) {
      changed.push_back(yarra::par::spawn([&, lang] {
        return compare(proj + "/" + lang, hash_dir + "/" + lang + ".yml", k_filter, share).changed.size();
      }));
    }
    for (auto& n : changed) {
      if (n.get() != 0) throw std::runtime_error("a no-change run found changes");
    }
  };
  auto walk_stat = [&] {
    std::size_t n = 0;
    for (const auto& lang : k_langs) n += Scan::create(proj + "/" + lang, k_filter).map.size();
    if (n != total) throw std::runtime_error("the walk lost files");
  };
  auto first_hash = [&] {
    auto diff = compare(proj + "/en", hash_dir + "/none.yml", k_filter);
    if (diff.changed.empty()) throw std::runtime_error("nothing hashed");
  };

  std::map<std::string, Series> s;
  const std::string t = std::to_string(threads);
  for (int r = 0; r < rounds; ++r) {
    s["scan no-change"].ms.push_back(time_ms(no_change));
    s["scan two steps"].ms.push_back(time_ms(two_steps));
    s["scan at once"].ms.push_back(time_ms(no_change_at_once));
    s["scan walk+stat"].ms.push_back(time_ms(walk_stat));
    s["git status"].ms.push_back(run_ms({"git", "status", "--porcelain"}, proj));
    s["floor walk+stat"].ms.push_back(run_ms({FLOOR_WALK_STAT, t, proj + "/en", proj + "/zh", proj + "/ja"}));
    s["scan first hash"].ms.push_back(time_ms(first_hash));
    s["floor read+hash"].ms.push_back(run_ms({FLOOR_READ_HASH, base + "/en.list", t}));
    s["xxhsum -H2"].ms.push_back(run_ms({"sh", "-c", "xargs -d '\\n' -a " + base + "/en.list xxhsum -H2 2>/dev/null"}));
  }

  for (const auto& [name, series] : s) {
    std::printf("%-16s median %9.1f ms  min %9.1f ms\n", name.c_str(), series.median(), series.min());
  }
  auto ratio = [&](const char* a, const char* b) {
    std::printf("%-16s / %-15s %5.2f\n", a, b, s[a].median() / s[b].median());
  };
  ratio("scan no-change", "git status");
  ratio("scan no-change", "floor walk+stat");
  ratio("scan at once", "git status");
  ratio("scan at once", "floor walk+stat");
  ratio("scan first hash", "floor read+hash");
  ratio("scan first hash", "xxhsum -H2");
  std::cout << std::endl;

  if (!keep && !reuse) fs::remove_all(base);
}

}  // namespace

int main(int argc, char** argv) {
  TreeOptions opt;
  std::string tree;
  if (!opt.parse(argc, argv, {{"--tree", &tree}})) {
    std::cerr << "usage: scan_bench [--files 10000,100000] [--rounds 5] [--keep] [--tree DIR]\n";
    return 2;
  }
  // A tree named on the command line is there to be used again.
  const bool keep = opt.keep || !tree.empty();
  try {
    for (auto n : opt.sizes) bench_tree(n, opt.rounds, keep, tree);
  } catch (const std::exception& e) {
    std::cerr << "scan_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
