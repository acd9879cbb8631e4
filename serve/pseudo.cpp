#include "serve/pseudo.h"

namespace yarra::serve {

// Parentheses rather than brackets: "[zh]" would start a flow sequence in
// YAML and could read as a link reference in Markdown.
std::vector<std::string> PseudoBackend::translate(const Batch& batch) {
  const std::string mark = "(" + batch.to + ") ";
  std::vector<std::string> out;
  out.reserve(batch.segments.size());
  for (const std::string& segment : batch.segments) {
    std::string marked = mark;
    for (char c : segment) {
      marked += c;
      if (c == '\n') marked += mark;
    }
    out.push_back(std::move(marked));
  }
  return out;
}

}  // namespace yarra::serve
