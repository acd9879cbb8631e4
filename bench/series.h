#pragma once
// What the benchmarks share: the timings of one measurement over the
// rounds, and the tree sizes given on the command line.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

struct Series {
  std::vector<double> ms;
  double median() const {
    auto v = ms;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  double min() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
  double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// "10000,100000" as a list of sizes.
inline std::vector<std::size_t> parse_sizes(const std::string& list) {
  std::vector<std::size_t> sizes;
  std::stringstream in(list);
  for (std::string n; std::getline(in, n, ',');) sizes.push_back(std::stoul(n));
  return sizes;
}
