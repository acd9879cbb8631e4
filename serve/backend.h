#pragma once
// A translation backend: turns batches of segments with placeholders into
// translations with the same placeholders. Called from worker threads.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "serve/placeholder.h"

namespace yarra::serve {

struct Batch {
  std::string from;  // language codes
  std::string to;
  const Terms* terms = nullptr;  // the glossary of this pair, longest term first
  std::vector<std::string> segments;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string name() const = 0;
  // One translation per segment, in order; throws std::runtime_error with a
  // one-line reason when the batch cannot be translated.
  virtual std::vector<std::string> translate(const Batch& batch) = 0;
  // True when glossary terms reach the backend as placeholders for their
  // renderings; false when the backend is told the glossary instead.
  virtual bool protects_terms() const { return true; }
};

}  // namespace yarra::serve
