#pragma once
// Which backend translates into which language: "es=apertium,*=pseudo".
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "serve/backend.h"
#include "serve/openai.h"

namespace yarra::serve {

struct BackendSettings {
  unsigned processes = 4;            // apertium processes at once
  std::vector<std::string> command;  // the program of the command backend and its arguments
  OpenAiSettings openai;
};

class Backends {
 public:
  // pseudo for every language
  Backends();
  // Throws std::runtime_error with a one-line reason for an unknown backend,
  // a malformed choice or a backend that cannot start.
  static Backends parse(std::string_view choice, const BackendSettings& settings);

  Backend& for_lang(std::string_view code) const;

 private:
  std::map<std::string, std::shared_ptr<Backend>, std::less<>> by_lang_;
  std::shared_ptr<Backend> fallback_;
};

}  // namespace yarra::serve
