#pragma once
// The service's side of the wire: read a request, write a result, read an
// acknowledgement. Used by the local translation service and its tests.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/proto_tran/error.h"
#include "lib/proto_tran/msg.h"
#include "lib/proto_tran/request.h"

namespace yarra::proto_tran {

// Serializes a TranResult (uncompressed); default fields are omitted.
std::string encode(const TranResult& result);

// The id carried by an acknowledgement payload (empty = 0). Throws
// DecodeError for a payload longer than eight bytes.
std::uint64_t ack_id(std::string_view payload);

}  // namespace yarra::proto_tran
