#pragma once
// Pseudo-translation for trying the service: every segment comes back marked
// with its target language, so a user sees at a glance what was translated.
#include "serve/backend.h"

namespace yarra::serve {

class PseudoBackend final : public Backend {
 public:
  std::string name() const override { return "pseudo"; }
  std::vector<std::string> translate(const Batch& batch) override;
};

}  // namespace yarra::serve
