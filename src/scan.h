#pragma once
// The project scan: the project directory turned into the plan of the run.
#include <string>

#include "src/plan.h"

namespace yarra {

// Changes nothing on disk but the modification times the change scanner
// sets back, the journal of a run that died, which it folds into the
// records, and stale temporary files; with `look_only` nothing at all.
// Throws Error(MissTranYml), std::system_error or yml::Error.
Plan scan(const std::string& workdir, bool look_only = false);

}  // namespace yarra
