#pragma once
// What the floor programs and the tree generator share: a thread count, a
// list of paths, and items handed out to threads in small batches, so that
// one slow folder or file does not leave the other threads idle.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

inline unsigned thread_count(const char* arg) {
  const long n = arg != nullptr ? std::atol(arg) : 0;
  return n > 0 ? static_cast<unsigned>(n) : std::max(1u, std::thread::hardware_concurrency());
}

// Calls fn(i, worker) for every i below n on `threads` threads.
template <class Fn>
void for_each_index(std::size_t n, unsigned threads, Fn fn) {
  constexpr std::size_t batch = 16;
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> pool;
  for (unsigned w = 0; w < threads; ++w) {
    pool.emplace_back([&, w] {
      for (std::size_t lo; (lo = next.fetch_add(batch)) < n;) {
        for (std::size_t i = lo; i < std::min(n, lo + batch); ++i) fn(i, w);
      }
    });
  }
}

// The lines of a file, one path each.
inline std::vector<std::string> read_list(const char* path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open the list of paths\n", path);
    std::exit(1);
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace bench
