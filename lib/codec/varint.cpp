#include "lib/codec/varint.h"

#include <bit>
#include <cstring>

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
  // Eight bytes at a time while whole words are left, short of the last
  // allowed byte, whose limit the byte loop checks.
  u128 value = 0;
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (i + 8 <= in.size()) {
      std::uint64_t word;
      std::memcpy(&word, in.data() + i, 8);
      const std::uint64_t ends = ~word & 0x8080808080808080ull;
      const std::size_t n = ends ? static_cast<std::size_t>(__builtin_ctzll(ends)) / 8 + 1 : 8;
      if (i + n >= max_bytes) break;
      value |= static_cast<u128>(payload_of(word, static_cast<unsigned>(n))) << (7 * i);
      i += n;
      if (ends) {
        in.remove_prefix(i);
        return value;
      }
    }
  }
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
