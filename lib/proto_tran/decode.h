#pragma once
// Reading a result streamed back by the service.
#include <string_view>

#include "lib/proto_tran/error.h"
#include "lib/proto_tran/msg.h"

namespace yarra::proto_tran {

// Decodes a serialized (decompressed) TranResult. Absent fields keep their
// defaults, a repeated field keeps its last value, unknown fields are
// skipped. Throws DecodeError with the decoder's text.
TranResult decode_result(std::string_view bytes);

// The fields of a result that was cut short (its first bytes only): those
// that lie wholly inside `prefix`, up to the first one that does not or
// cannot be read. Never throws.
TranResult decode_result_head(std::string_view prefix);

}  // namespace yarra::proto_tran
