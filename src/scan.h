#pragma once
// The project scan: the project directory turned into the request, the
// save record and the number of results expected.
#include <cstdint>
#include <string>

#include "proto_tran/msg.h"
#include "save.h"

namespace yarra {

struct ScanOut {
  proto_tran::Tran tran;
  Save save;
  std::uint64_t total = 0;
};

// Throws Error(MissTranYml), std::system_error or yml::Error.
ScanOut scan(const std::string& workdir);

}  // namespace yarra
