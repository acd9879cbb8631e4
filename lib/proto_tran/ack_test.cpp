/*
 * Checks the byte form of an acknowledgement in both directions, from id to bytes and back.
 */
#include "lib/proto_tran/ack.h"

#include <gtest/gtest.h>

#include "lib/proto_tran/service.h"

namespace yarra::proto_tran {
namespace {

using namespace std::string_literals;

TEST(ProtoAck, LittleEndianWithoutHighZeroBytes) {
  // The s suffix keeps the zero byte in the text for 256, where a plain literal would end.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, ""},
      {1, "\x01"s},
      {255, "\xff"s},
      {256, "\x00\x01"s},
      {0x0102030405060708, "\x08\x07\x06\x05\x04\x03\x02\x01"s},
      {~0ull, std::string(8, '\xff')},
  };
  for (const auto& [id, bytes] : cases) {
    EXPECT_EQ(ack(id), bytes) << id;
    EXPECT_EQ(ack_id(bytes), id) << id;
  }
}

TEST(ProtoAck, IdOfTooLongPayloadRefused) {
  // High zero bytes are accepted when reading, though ack leaves them out.
  EXPECT_EQ(ack_id("\x05\x00\x00"s), 5u);
  EXPECT_THROW(ack_id(std::string(9, '\x01')), DecodeError);
}

}  // namespace
}  // namespace yarra::proto_tran
