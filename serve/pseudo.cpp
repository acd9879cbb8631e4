#include "serve/pseudo.h"

namespace yarra::serve {

// Parentheses rather than brackets: "[zh]" would start a flow sequence in
// YAML and could read as a link reference in Markdown.
std::vector<std::string> PseudoBackend::translate(const Batch& batch) {
  const std::string mark = "(" + batch.to + ") ";
  std::vector<std::string> out;
  out.reserve(batch.segments.size());
  for (const std::string& segment : batch.segments) {
    std::string marked;
    marked.reserve(segment.size() + mark.size() * 4);
    marked += mark;
    for (std::size_t at = 0; at < segment.size();) {
      const std::size_t eol = segment.find('\n', at);
      if (eol == std::string::npos) {
        marked.append(segment, at);
        break;
      }
      marked.append(segment, at, eol + 1 - at);
      marked += mark;
      at = eol + 1;
    }
    out.push_back(std::move(marked));
  }
  return out;
}

}  // namespace yarra::serve
