#pragma once
// One source file into one target language: cut into segments, the inline
// markup protected, the words sent to a backend, the document put back
// together and checked.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serve/backend.h"
#include "serve/check.h"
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

// A source cut into segments, its inline markup masked and its marks
// gathered once, for every language it is translated into. Cut on first
// use, since a document the memory holds whole needs none of it. Keeps
// views of the text and the options, which must outlive it.
class SourceFile {
 public:
  SourceFile(std::string_view rel, std::string_view txt, const SegmentOptions& options)
      : rel_(rel), txt_(txt), options_(options) {}

  bool yml() const { return rel_.ends_with(".yml") || rel_.ends_with(".yaml"); }
  // Throws std::runtime_error when the text cannot be cut.
  const Segmented& doc() { return prepared().doc; }
  // The segment's words with placeholders; nothing for a segment without words.
  const std::optional<Masked>& masked(std::size_t segment) { return prepared().masked[segment]; }
  const SourceCheck& check() { return prepared().check; }

 private:
  struct Prepared {
    Segmented doc;
    std::vector<std::optional<Masked>> masked;
    SourceCheck check;
  };
  Prepared& prepared();

  std::string_view rel_;
  std::string_view txt_;
  const SegmentOptions& options_;
  std::optional<Prepared> prepared_;
  std::string error_;  // why the text could not be cut
};

// Never throws: a backend failure becomes a failed outcome. `memory` may be
// null. `source` is task.txt, and may be shared by the tasks of one file.
FileOutcome translate_file(const FileTask& task, SourceFile& source, Backend& backend, Memory* memory,
                           const Warn& warn);
// The same for a file translated into this one language only.
FileOutcome translate_file(const FileTask& task, Backend& backend, const SegmentOptions& options, Memory* memory,
                           const Warn& warn);

}  // namespace yarra::serve
