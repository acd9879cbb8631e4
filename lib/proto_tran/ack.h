#pragma once
// The acknowledgement of a result: its id as little-endian bytes without
// the high zero bytes; id 0 gives an empty payload.
#include <cstdint>
#include <string>

namespace yarra::proto_tran {

std::string ack(std::uint64_t id);

}  // namespace yarra::proto_tran
