/*
 * Checks the exact report text for real nested exceptions with no cause, one and two, and the
 * numbering with eleven.
 */
#include "src/report.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace yarra {
namespace {

// An error built as `outer` caused by `middle` caused by `inner`, with
// however many of them are given.
std::string report_of(std::vector<std::string> chain) {
  // Goes down to the last message first, since the innermost error must be thrown before the
  // others can wrap it. The chain needs at least one message for the recursion to end.
  std::function<void(size_t)> raise = [&](size_t i) {
    if (i + 1 == chain.size()) throw std::runtime_error(chain[i]);
    try {
      raise(i + 1);
    } catch (...) {
      // Must run inside the handler: the exception being handled becomes the cause.
      std::throw_with_nested(std::runtime_error(chain[i]));
    }
  };
  try {
    raise(0);
  } catch (const std::exception& e) {
    return report(e);
  }
  return "";
}

TEST(Report, ListsCausesInnermostLast) {
  EXPECT_EQ(report_of({"request refused"}), "request refused");
  EXPECT_EQ(report_of({"cannot load settings", "bad key at line 2"}),
            "cannot load settings\n\nCaused by:\n    bad key at line 2");
  EXPECT_EQ(report_of({"run failed", "cannot load settings", "a.yml: No such file or directory"}),
            "run failed\n\nCaused by:\n"
            "    0: cannot load settings\n"
            "    1: a.yml: No such file or directory");
}

TEST(Report, NumbersStayRightAlignedPastNine) {
  std::vector<std::string> chain{"top"};
  // Eleven causes take the numbers 0 to 10, as "top" is the error itself, so 10 gets one space
  // less than 9.
  for (int i = 0; i < 11; ++i) chain.push_back("c" + std::to_string(i));
  std::string txt = report_of(chain);
  EXPECT_NE(txt.find("\n    9: c9\n   10: c10"), std::string::npos) << txt;
}

}  // namespace
}  // namespace yarra
