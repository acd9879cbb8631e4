#pragma once
// A team's own program as backend: one JSON object per segment on its
// standard input ({"from", "to", "text", "terms"}), one per translation on
// its standard output ({"text"}), in the same order.
#include <string>
#include <vector>

#include "serve/backend.h"

namespace yarra::serve {

class CommandBackend final : public Backend {
 public:
  explicit CommandBackend(std::vector<std::string> argv) : argv_(std::move(argv)) {}
  std::string name() const override { return "command"; }
  std::vector<std::string> translate(const Batch& batch) override;

 private:
  std::vector<std::string> argv_;
};

}  // namespace yarra::serve
