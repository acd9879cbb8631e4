#pragma once
// The log filter: comma-separated directives, each a level or target=level.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/common.h>

namespace yarra::loginit {

class Filter {
 public:
  // Invalid directives are skipped; each one is appended to `bad_li`.
  static Filter parse(std::string_view txt, std::vector<std::string>* bad_li);

  // The level of the most specific directive naming `target` or one of its
  // parents ("yarra" covers "yarra::recv"); else the bare level, else warn.
  spdlog::level::level_enum level_of(std::string_view target) const;

 private:
  spdlog::level::level_enum base_ = spdlog::level::warn;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> target_li_;
};

}  // namespace yarra::loginit
