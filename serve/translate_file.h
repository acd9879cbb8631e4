#pragma once
// One source file into one target language: cut into segments, the inline
// markup protected, the words sent to a backend, the document put back
// together and checked.
#include <functional>
#include <string>
#include <string_view>

#include "serve/backend.h"
#include "serve/memory.h"
#include "serve/segment.h"

namespace yarra::serve {

struct FileTask {
  std::string_view rel;
  std::string_view txt;
  std::string from;  // language codes
  std::string to;
  const Terms* terms = nullptr;
  std::string_view terms_key;  // identifies the glossary of this pair in the memory
};

struct FileOutcome {
  bool failed = false;
  std::string txt;  // the translation, or why there is none
  std::size_t segments = 0;
  std::size_t backend_calls = 0;
  std::size_t human_hits = 0;
  std::size_t machine_hits = 0;
};

using Warn = std::function<void(const std::string& line)>;

// Never throws: a backend failure becomes a failed outcome. `memory` may be
// null.
FileOutcome translate_file(const FileTask& task, Backend& backend, const SegmentOptions& options, Memory* memory,
                           const Warn& warn);

}  // namespace yarra::serve
