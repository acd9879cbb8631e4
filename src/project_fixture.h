#pragma once
// The project fixture for the scan tests, with a way to end a run as a
// successful one would: caches and source map written back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "src/scan.h"
#include "tests/testkit/project.h"

namespace yarra::test {

class Project : public testkit::Project {
 public:
  using testkit::Project::Project;

  // Scans and deletes what the plan deletes, as a run does before it sends.
  Plan scan() const {
    Plan plan = yarra::scan(root);
    delete_planned(plan, root);
    return plan;
  }

  // Scans and saves, so that the next scan sees only what changes afterwards.
  Plan run() const {
    Plan out = scan();
    out.records.save({});
    return out;
  }
};

// The relative paths of one group of files to send, sorted.
inline std::vector<std::string> rels(const SendGroup& group) {
  std::vector<std::string> out;
  for (const auto& file : group.files) out.push_back(file.rel);
  std::sort(out.begin(), out.end());
  return out;
}

// The group for `from` with the stored targets `to_li`, or null.
inline const SendGroup* find_li(const std::vector<SendGroup>& send_li, std::uint32_t from,
                                const std::vector<std::uint32_t>& to_li) {
  for (const auto& li : send_li) {
    if (li.from == from && li.to_li == to_li) return &li;
  }
  return nullptr;
}

}  // namespace yarra::test
