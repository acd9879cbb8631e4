#pragma once
// What the benchmarks share: the timings of one measurement over the
// rounds, and the options for the trees they generate.
#include <algorithm>
#include <map>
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

// --files 10000,100000 --rounds 5 --keep, and the options in `valued` that
// take a value (stored where it points). False on anything else.
struct TreeOptions {
  std::vector<std::size_t> sizes = {10000, 100000};
  int rounds = 5;
  bool keep = false;

  bool parse(int argc, char** argv, const std::map<std::string, std::string*>& valued = {}) {
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      bool has_value = i + 1 < argc;
      if (a == "--files" && has_value) {
        sizes = parse_sizes(argv[++i]);
      } else if (a == "--rounds" && has_value) {
        rounds = std::stoi(argv[++i]);
      } else if (a == "--keep") {
        keep = true;
      } else if (auto it = valued.find(a); it != valued.end() && has_value) {
        *it->second = argv[++i];
      } else {
        return false;
      }
    }
    return true;
  }
};
