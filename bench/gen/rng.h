#pragma once
// A small seeded generator (splitmix64) whose numbers are the same with
// every compiler and library, so that a seed always gives the same tree.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gen {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  // A generator for one purpose, e.g. (seed, file, language).
  Rng(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0) : state_(a) {
    state_ = next() ^ (b * 0x9e3779b97f4a7c15ULL);
    state_ = next() ^ (c * 0xc2b2ae3d27d4eb4fULL);
  }

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  // lo to hi, both included.
  int between(int lo, int hi) { return lo + static_cast<int>(below(static_cast<std::size_t>(hi - lo + 1))); }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

 private:
  std::uint64_t state_;
};

}  // namespace gen
