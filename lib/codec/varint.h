#pragma once
// Unsigned LEB128 varints: seven bits per byte, lowest group first, 0x80 on
// every byte but the last, shortest form. Bytes are carried in std::string.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yarra::codec {

__extension__ typedef unsigned __int128 u128;

std::size_t varint_len(u128 value);
void put_varint(std::string& out, u128 value);
// Writes the varint at `out`, which must have room for varint_len(value)
// bytes, and returns the position after it.
char* write_varint(char* out, u128 value);

// Reads one varint from the front of `in` and advances it. Gives nothing
// when the bytes end inside the varint or it is longer than `max_bytes`, or
// when its last allowed byte carries more than the bits left in `max_bits`.
std::optional<u128> read_varint(std::string_view& in, unsigned max_bits);

// The seven-bit payloads of the first `n` (1 to 8) varint bytes of a
// little-endian word, closed up: in pairs, fours, then all eight.
inline std::uint64_t payload_of(std::uint64_t word, unsigned n) {
  std::uint64_t bits = word & 0x7f7f7f7f7f7f7f7full & (~std::uint64_t{0} >> (64 - 8 * n));
  bits = (bits & 0x007f007f007f007full) | ((bits & 0x7f007f007f007f00ull) >> 1);
  bits = (bits & 0x00003fff00003fffull) | ((bits & 0x3fff00003fff0000ull) >> 2);
  return (bits & 0x000000000fffffffull) | ((bits & 0x0fffffff00000000ull) >> 4);
}

// read_varint(in, 64) without 128-bit arithmetic: the cache reads two of
// these on every line.
inline std::optional<std::uint64_t> read_varint64(std::string_view& in) {
  std::uint64_t value = 0;
  const std::size_t n = in.size() < 10 ? in.size() : 10;
  for (std::size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(in[i]);
    // The tenth byte carries the one bit left and ends the varint.
    if (i == 9 && byte > 1) return std::nullopt;
    value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if (!(byte & 0x80)) {
      in.remove_prefix(i + 1);
      return value;
    }
  }
  return std::nullopt;
}

inline std::optional<u128> read_varint128(std::string_view& in) { return read_varint(in, 128); }

}  // namespace yarra::codec
