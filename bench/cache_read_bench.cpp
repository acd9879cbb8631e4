// Reading one change cache and looking its keys up as a comparison does,
// in rounds: on one thread, with the helpers a run gives a cache of its
// size, and the in-order lookups of every key (copied, as the walk's are).
// The cache is read as a run reads it: from its companion when that is
// the text's.
//
//   cache_read_bench CACHE [ROUNDS=15]
#include <sys/stat.h>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/series.h"
#include "lib/change/cache_index.h"
#include "lib/change/match.h"

using namespace yarra::change;

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void print(const char* what, const Series& s, std::size_t lines) {
  std::printf("%-28s %8.2f ms [%.2f-%.2f]  %6.1f ns/line\n", what, s.median(), s.min(), s.max(),
              s.median() * 1e6 / static_cast<double>(lines ? lines : 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cache_read_bench CACHE [ROUNDS=15]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 15;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "cache_read_bench: cannot stat %s\n", path.c_str());
    return 1;
  }
  const unsigned helpers = cache_helpers(st.st_size, threads_for(0));

  // The keys in a block of their own, in line order, as the walk gives them.
  const CacheIndex first = CacheIndex::read(path, 0);
  std::string block;
  for (const CacheLine& line : first.lines()) block += line.key;
  std::vector<std::string_view> keys;
  std::size_t at = 0;
  for (const CacheLine& line : first.lines()) {
    keys.emplace_back(block.data() + at, line.key.size());
    at += line.key.size();
  }

  Series one, many, look;
  std::size_t found = 0;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    CacheIndex a = CacheIndex::read(path, 0);
    one.ms.push_back(ms_since(start));
    start = std::chrono::steady_clock::now();
    CacheIndex b = CacheIndex::read(path, helpers);
    many.ms.push_back(ms_since(start));
    start = std::chrono::steady_clock::now();
    found = 0;
    std::uint32_t near = 0;
    for (std::string_view key : keys) {
      const std::uint32_t line = a.find_near(key, near);
      if (line == CacheIndex::k_none) continue;
      ++found;
      near = line + 1;
    }
    look.ms.push_back(ms_since(start));
  }
  const std::size_t lines = first.lines().size();
  std::printf("%s: %zu lines, %lld bytes, sorted %d, %zu found\n", path.c_str(), lines,
              static_cast<long long>(st.st_size), first.sorted(), found);
  print("read, one thread", one, lines);
  std::string with = "read, " + std::to_string(helpers) + " helpers";
  print(with.c_str(), many, lines);
  print("find_near in line order", look, lines);
  return 0;
}
