#pragma once
// The project scan: the project directory turned into the plan of the run.
#include <string>

#include "plan.h"

namespace yarra {

// Changes nothing on disk but the modification times the change scanner
// sets back. Throws Error(MissTranYml), std::system_error or yml::Error.
Plan scan(const std::string& workdir);

}  // namespace yarra
