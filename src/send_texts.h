#pragma once
// The request of a run, its texts read only when the encoder reaches them,
// a few megabytes at a time: the scan keeps no text, so a first run never
// holds a whole tree's texts.
#include <string>
#include <vector>

#include "lib/proto_tran/msg.h"
#include "src/lang_dirs.h"
#include "src/plan.h"
#include "src/written.h"

namespace yarra {

struct EncodedRequest {
  std::string body;               // one zstd frame
  std::vector<LeftOut> left_out;  // no longer had the text the scan saw
};

// Encodes `request` with the groups of `send_li` after its own, one TranLi
// each, sized beforehand from what the scan saw. A file whose text changed
// since, or that can no longer be read, is logged as a warning and left
// out, and the encoding starts over without it. Throws std::runtime_error
// naming the file when sources keep changing through several encodings.
EncodedRequest encode_request(const proto_tran::Tran& request, std::vector<SendGroup> send_li, const LangDirs& dirs,
                              const std::string& workdir);

}  // namespace yarra
