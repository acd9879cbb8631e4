#pragma once
// Reading a result streamed back by the service.
#include <string_view>

#include "proto_tran/error.h"
#include "proto_tran/msg.h"

namespace yarra::proto_tran {

// Decodes a serialized (decompressed) TranResult. Absent fields keep their
// defaults, a repeated field keeps its last value, unknown fields are
// skipped. Throws DecodeError with the decoder's text.
TranResult decode_result(std::string_view bytes);

}  // namespace yarra::proto_tran
