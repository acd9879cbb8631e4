// Times the loading of a source map: the check of its layout that every run
// makes (SourceMap::load), and the reading of its records that only a run
// with something to send needs (the first map()), as CPU time of the whole
// process, since a big map is checked on several threads.
// usage: source_map_bench FILE [ROUNDS=20] [check]
// (check: only the layout check, without the records between the rounds)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bench/series.h"
#include "src/source_map.h"

namespace {

double user_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec) * 1e3 + static_cast<double>(usage.ru_utime.tv_usec) / 1e3;
}

double wall_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void print(const char* what, const Series& s) {
  std::printf("%-22s median %8.2f ms  [%.2f-%.2f]\n", what, s.median(), s.min(), s.max());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: source_map_bench FILE [ROUNDS=20] [check]\n");
    return 2;
  }
  const std::string file = argv[1];
  const int rounds = argc >= 3 ? std::atoi(argv[2]) : 20;
  const bool check_only = argc == 4 && std::string(argv[3]) == "check";
  Series load_user, load_wall, records_user, records_wall;
  std::size_t paths = 0;
  try {
    for (int i = 0; i < rounds; ++i) {
      double u0 = user_ms(), w0 = wall_ms();
      yarra::SourceMap src = yarra::SourceMap::load(file);
      double u1 = user_ms(), w1 = wall_ms();
      if (!check_only) paths = src.map().size();
      double u2 = user_ms(), w2 = wall_ms();
      load_user.ms.push_back(u1 - u0);
      load_wall.ms.push_back(w1 - w0);
      if (check_only) continue;
      records_user.ms.push_back(u2 - u1);
      records_wall.ms.push_back(w2 - w1);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "source_map_bench: %s\n", e.what());
    return 1;
  }
  std::printf("%s: %zu paths, %d rounds\n", file.c_str(), paths, rounds);
  print("load, user time", load_user);
  print("load, wall", load_wall);
  print("records, user time", records_user);
  print("records, wall", records_wall);
  return 0;
}
