/*
 * Walks the nested exceptions by rethrowing each in turn, then lays their messages out under the
 * outermost.
 */
#include "src/report.h"

#include <vector>

#include <fmt/format.h>

namespace yarra {
namespace {

// Appends the causes nested in `error` to `cause_li`, outermost first.
void collect_causes(const std::exception& error, std::vector<std::string>& cause_li) {
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    cause_li.emplace_back(cause.what());
    // Recursing inside the handler keeps cause alive while its own nested exception is rethrown;
    // without one the walk ends.
    collect_causes(cause, cause_li);
  } catch (...) {
    // No std::exception to search further, so the chain stops here.
    cause_li.emplace_back("unknown error");
  }
}

}  // namespace

std::string report(const std::exception& error) {
  std::string txt = error.what();
  std::vector<std::string> cause_li;
  collect_causes(error, cause_li);
  if (cause_li.empty()) return txt;

  txt += "\n\nCaused by:";
  if (cause_li.size() == 1) return txt + "\n    " + cause_li.front();
  for (size_t i = 0; i < cause_li.size(); ++i) txt += fmt::format("\n{:>5}: {}", i, cause_li[i]);
  return txt;
}

}  // namespace yarra
