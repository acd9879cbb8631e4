/*
 * Turns bytes into URL-safe Base64 text and back, both ways from one alphabet string: the encoder
 * indexes it, and the decoder reads a reverse table built from it at compile time.
 */
#include "lib/codec/base64.h"

#include <array>
#include <cstdint>

namespace yarra::codec {
namespace {

constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> k_decode_table = [] {
  std::array<std::int8_t, 256> table{};
  // -1 marks bytes outside the alphabet, "=" included, so the decoder can refuse them by sign.
  table.fill(-1);
  for (std::size_t i = 0; i < k_alphabet.size(); ++i)
    table[static_cast<unsigned char>(k_alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}();

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // The exact length, rounded up: 1 byte gives 6 / 3 = 2 characters, 2 bytes give 10 / 3 = 3.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += k_alphabet[n >> 18 & 63];
    out += k_alphabet[n >> 12 & 63];
    out += k_alphabet[n >> 6 & 63];
    out += k_alphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    out += k_alphabet[n >> 18 & 63];
    out += k_alphabet[n >> 12 & 63];
  } else if (rest == 2) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += k_alphabet[n >> 18 & 63];
    out += k_alphabet[n >> 12 & 63];
    out += k_alphabet[n >> 6 & 63];
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view txt) {
  // A single character left over holds six bits, too few for a byte.
  if (txt.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(txt.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : txt) {
    std::int8_t v = k_decode_table[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    // Counts the low bits of acc not yet written out. "YR" ends with four of them, 0001, and is
    // refused below.
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xff);
    }
  }
  // Leftover bits must be zero, or another text would decode the same.
  if (acc & ((1u << bits) - 1)) return std::nullopt;
  return out;
}

}  // namespace yarra::codec
