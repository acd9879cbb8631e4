#include "lib/fsio/warn.h"

#include <unistd.h>

#include "lib/fsio/fsio.h"

namespace yarra::fsio {

// Nowhere is left to tell of a failed warning.
void warn(std::string_view line) { try_write_all(STDERR_FILENO, line); }

}  // namespace yarra::fsio
