#pragma once
// Offline machine translation with apertium: each batch runs one apertium
// process in HTML mode, so placeholders pass as tags; a bounded number of
// processes run at once.
#include <memory>
#include <semaphore>
#include <set>
#include <string>

#include "serve/backend.h"

namespace yarra::serve {

class ApertiumBackend final : public Backend {
 public:
  // Reads the installed modes; throws std::runtime_error naming what to
  // install when a language of `targets` has no pair at all.
  ApertiumBackend(const std::set<std::string>& targets, unsigned processes);

  std::string name() const override { return "apertium"; }
  std::vector<std::string> translate(const Batch& batch) override;

  // The mode for a pair of language codes, like "eng-spa"; empty when a
  // code has no apertium name.
  static std::string mode_for(std::string_view from, std::string_view to);

 private:
  std::set<std::string> modes_;
  std::unique_ptr<std::counting_semaphore<>> slots_;
};

}  // namespace yarra::serve
