#include "lib/codec/varint.h"

namespace yarra::codec {

std::size_t varint_len(u128 value) {
  std::size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

char* write_varint(char* out, u128 value) {
  while (value >= 0x80) {
    *out++ = static_cast<char>(static_cast<unsigned char>(value) | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<char>(value);
  return out;
}

void put_varint(std::string& out, u128 value) {
  char buf[19];
  char* end = write_varint(buf, value);
  out.append(buf, end);
}

std::optional<u128> read_varint(std::string_view& in, unsigned max_bits) {
  const unsigned max_bytes = (max_bits + 6) / 7;
  // Bits the last allowed byte may carry: 64 bits leave 1 in the tenth byte,
  // 128 bits leave 2 (values up to 3) in the nineteenth.
  const unsigned last_bits = max_bits - 7 * (max_bytes - 1);
  u128 value = 0;
  for (unsigned i = 0; i < in.size(); ++i) {
    if (i >= max_bytes) return std::nullopt;
    auto byte = static_cast<unsigned char>(in[i]);
    unsigned payload = byte & 0x7f;
    if (i + 1 == max_bytes && (byte & 0x80 || payload >> last_bits)) return std::nullopt;
    value |= static_cast<u128>(payload) << (7 * i);
    if (!(byte & 0x80)) {
      in.remove_prefix(i + 1);
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace yarra::codec
