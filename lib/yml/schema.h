#pragma once
// The YAML 1.2 core schema's reading of a plain scalar.
#include <string_view>

#include "lib/yml/yml.h"

namespace yarra::yml {

// Null, Bool, Int, Float or Str: what an untagged plain scalar `txt` is.
Kind plain_kind(std::string_view txt);

}  // namespace yarra::yml
