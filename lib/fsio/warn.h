#pragma once
// Warnings on standard error.
#include <string_view>

namespace yarra::fsio {

// Writes `line` (its line feed included) to standard error in one write,
// so that lines of other threads cannot land inside it.
void warn(std::string_view line);

}  // namespace yarra::fsio
