#pragma once
// The plan of a run as a person or a tool reads it.
#include <string>

#include "src/plan.h"

namespace yarra {

struct PlanTotals {
  std::size_t send = 0;  // source files
  std::uint64_t results = 0;
  std::size_t hand_edits = 0;
  std::size_t adopted = 0;
  std::size_t deleted = 0;
  std::uint64_t kept = 0;
};
PlanTotals totals_of(const Plan& plan);

// Per language pair what it sends, reports, adopts and deletes, then a
// line of totals.
std::string plan_text(const Plan& plan);
// The same as one JSON document.
std::string plan_json(const Plan& plan);
// One line for --check.
std::string plan_summary(const Plan& plan);

}  // namespace yarra
