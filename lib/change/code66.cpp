#include "change/change.h"

#include <array>
#include <cstdint>
#include <vector>

namespace yarra::change {
namespace {

constexpr std::string_view ALPHABET = "!$-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
constexpr unsigned BASE = 66;

constexpr std::array<std::int8_t, 256> digit_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& d : table) d = -1;
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto DIGIT = digit_table();

}  // namespace

std::string enc66(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::size_t zeros = 0;
  while (zeros + 1 < bytes.size() && bytes[zeros] == '\0') ++zeros;

  // Long division of the big-endian number by 66, collecting remainders.
  std::vector<unsigned char> num(bytes.begin() + static_cast<std::ptrdiff_t>(zeros), bytes.end());
  std::string digits;
  std::size_t start = 0;
  while (start < num.size() && num[start] == 0) ++start;
  while (start < num.size()) {
    unsigned rem = 0;
    for (std::size_t i = start; i < num.size(); ++i) {
      unsigned cur = rem * 256 + num[i];
      num[i] = static_cast<unsigned char>(cur / BASE);
      rem = cur % BASE;
    }
    digits += ALPHABET[rem];
    while (start < num.size() && num[start] == 0) ++start;
  }
  if (digits.empty()) digits += ALPHABET[0];

  std::string out(zeros, ALPHABET[0]);
  out.append(digits.rbegin(), digits.rend());
  return out;
}

std::optional<std::string> dec66(std::string_view txt) {
  std::size_t zeros = 0;
  while (zeros < txt.size() && txt[zeros] == ALPHABET[0]) ++zeros;

  // Little-endian bytes of the number while multiplying in digits.
  std::vector<unsigned char> num;
  for (char c : txt) {
    int d = DIGIT[static_cast<unsigned char>(c)];
    if (d < 0) return std::nullopt;
    unsigned carry = static_cast<unsigned>(d);
    for (auto& byte : num) {
      unsigned cur = byte * BASE + carry;
      byte = static_cast<unsigned char>(cur);
      carry = cur >> 8;
    }
    while (carry) {
      num.push_back(static_cast<unsigned char>(carry));
      carry >>= 8;
    }
  }

  std::string out(zeros, '\0');
  out.append(num.rbegin(), num.rend());
  return out;
}

}  // namespace yarra::change
