// gen_project DIR --files N [--langs en,zh,ja] [--size-kb 2] [--seed 1]
//             [--jobs J] [--sources-only] [--no-skipped]
// Writes a synthetic documentation project for the benchmarks into DIR (new,
// or empty but for .git): N Markdown pages and N/10 YAML tables per language,
// the settings, and the caches and source map of a run that translated all
// of it, so that yarra's next run finds nothing to do. --sources-only writes
// the first language alone and no caches, for a first run. The same options
// give the same bytes.
#include <chrono>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

#include "bench/gen/project.h"

namespace {

bool parse(int argc, char** argv, std::string& dir, gen::ProjectOptions& opt) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--files" && has_value) {
      opt.md_files = std::stoul(argv[++i]);
    } else if (a == "--langs" && has_value) {
      opt.langs.clear();
      std::stringstream in(argv[++i]);
      for (std::string code; std::getline(in, code, ',');) {
        if (!code.empty()) opt.langs.push_back(code);
      }
    } else if (a == "--size-kb" && has_value) {
      opt.size_kib = std::stod(argv[++i]);
    } else if (a == "--seed" && has_value) {
      opt.seed = std::stoull(argv[++i]);
    } else if (a == "--jobs" && has_value) {
      opt.threads = static_cast<unsigned>(std::stoul(argv[++i]));
    } else if (a == "--sources-only") {
      opt.sources_only = true;
    } else if (a == "--no-skipped") {
      opt.with_skipped = false;
    } else if (dir.empty() && !a.starts_with("-")) {
      dir = a;
    } else {
      return false;
    }
  }
  return !dir.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  gen::ProjectOptions opt;
  try {
    if (!parse(argc, argv, dir, opt)) {
      std::fprintf(stderr,
                   "usage: gen_project DIR --files N [--langs en,zh,ja] [--size-kb 2] [--seed 1] [--jobs J] "
                   "[--sources-only] [--no-skipped]\n");
      return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto stats = gen::write_project(dir, opt);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %zu pages per language, %.1f MiB of sources, %zu files, %.1f s\n", dir.c_str(), stats.pages,
                static_cast<double>(stats.source_bytes) / (1 << 20), stats.files, secs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gen_project: %s\n", e.what());
    return 1;
  }
  return 0;
}
