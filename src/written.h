#pragma once
// What the result stream did, for the save step: the translations it wrote
// are recorded in their language's cache (otherwise the next run would
// take them for hand edits), and the sources of results that failed or
// could not be written are sent again by the next run.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/change/change.h"

namespace yarra {

struct Written {
  std::uint32_t lang = 0;
  std::string rel;
  change::Meta meta;  // whole-second mtime and size after writing, hash of the text
};

struct Failed {
  std::uint32_t lang = 0;
  std::string rel;
};

// A file the plan was to send that the request left out: it could no
// longer be read, or no longer had the text the scan saw.
struct LeftOut {
  std::uint32_t from = 0;
  std::vector<std::uint32_t> to_lang_li;
  std::string rel;
};

struct Received {
  std::vector<Written> written;
  std::vector<Failed> failed;     // the service could not translate them
  std::vector<Failed> unwritten;  // translated, but the file could not be written
};

}  // namespace yarra
