#pragma once
// Eight bytes at a time: loading a word from bytes and finding bytes in it.
#include <cstdint>
#include <cstring>

namespace yarra::codec {

inline std::uint64_t load_word(const void* at) {
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  return word;
}

// The high bit of every byte of `word` that is zero, and of no other: no
// carry crosses from one byte into the next.
inline std::uint64_t zero_bytes(std::uint64_t word) {
  constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7full;
  return ~(((word & low7) + low7) | word | low7);
}

// Every byte of a word set to `byte`.
constexpr std::uint64_t all_bytes(unsigned char byte) { return 0x0101010101010101ull * byte; }

}  // namespace yarra::codec
