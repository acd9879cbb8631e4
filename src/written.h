#pragma once
// A translation the result stream wrote, so that the save step can record
// it in its language's cache: otherwise the next run would take it for a
// hand edit.
#include <cstdint>
#include <string>

#include "change/change.h"

namespace yarra {

struct Written {
  std::uint32_t lang = 0;
  std::string rel;
  change::Meta meta;  // whole-second mtime and size after writing, hash of the text
};

}  // namespace yarra
