#include "lib/codec/varint.h"

#include <algorithm>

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
  // The first nine bytes gather in 64 bits: shifts of 128-bit values are
  // slow, and most varints are short.
  std::uint64_t low = 0;
  unsigned i = 0;
  for (const std::size_t n = std::min<std::size_t>({in.size(), max_bytes, 9}); i < n; ++i) {
    auto byte = static_cast<unsigned char>(in[i]);
    unsigned payload = byte & 0x7f;
    if (i + 1 == max_bytes && (byte & 0x80 || payload >> last_bits)) return std::nullopt;
    low |= static_cast<std::uint64_t>(payload) << (7 * i);
    if (!(byte & 0x80)) {
      in.remove_prefix(i + 1);
      return low;
    }
  }
  u128 value = low;
  for (; i < in.size(); ++i) {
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
