/*
 * Turns an id into its shortest little-endian bytes and back.
 */
#include "lib/proto_tran/ack.h"

#include "lib/proto_tran/service.h"

namespace yarra::proto_tran {

std::string ack(std::uint64_t id) {
  std::string out;
  for (; id; id >>= 8) out.push_back(static_cast<char>(id & 0xff));
  return out;
}

std::uint64_t ack_id(std::string_view payload) {
  if (payload.size() > 8) throw DecodeError("acknowledgement longer than 8 bytes: " + std::to_string(payload.size()));
  std::uint64_t id = 0;
  // Goes from the last byte, the highest, down to the first; an empty payload gives 0.
  for (std::size_t i = payload.size(); i-- > 0;) id = id << 8 | static_cast<unsigned char>(payload[i]);
  return id;
}

}  // namespace yarra::proto_tran
