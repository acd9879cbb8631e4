#include "lib/change/code66.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/change/meta.h"

namespace yarra::change {
namespace {

constexpr std::string_view k_alphabet = "!$-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
constexpr std::uint32_t k_base = 66;
// Five digits at a time: 66^5 still fits in 32 bits.
constexpr int k_group = 5;
constexpr std::uint32_t k_base_pow[k_group + 1] = {
    1, 66, 66 * 66, 66 * 66 * 66, 66 * 66 * 66 * 66, 66u * 66 * 66 * 66 * 66};

// Decoding takes ten digits at a time: 66^10 still fits in 64 bits.
constexpr int k_wide_group = 10;
constexpr std::array<std::uint64_t, k_wide_group + 1> wide_pow() {
  std::array<std::uint64_t, k_wide_group + 1> pow{};
  pow[0] = 1;
  for (int i = 1; i <= k_wide_group; ++i) pow[i] = pow[i - 1] * k_base;
  return pow;
}
constexpr auto k_wide_pow = wide_pow();

constexpr std::array<std::int8_t, 256> digit_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& d : table) d = -1;
  for (std::size_t i = 0; i < k_alphabet.size(); ++i)
    table[static_cast<unsigned char>(k_alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto k_digit = digit_table();

// A big number as 32-bit limbs, lowest first, in a buffer that stays on
// the stack for the sizes a cache line has.
class Limbs {
 public:
  explicit Limbs(std::size_t cap) {
    if (cap > small_.size()) big_.resize(cap);
    data_ = cap > small_.size() ? big_.data() : small_.data();
  }
  std::uint32_t* data() { return data_; }
  std::size_t size = 0;

 private:
  std::array<std::uint32_t, 16> small_;
  std::vector<std::uint32_t> big_;
  std::uint32_t* data_;
};

}  // namespace

void enc66_into(std::string_view bytes, std::string& out) {
  if (bytes.empty()) return;
  std::size_t zeros = 0;
  while (zeros + 1 < bytes.size() && bytes[zeros] == '\0') ++zeros;
  bytes.remove_prefix(zeros);

  Limbs num(bytes.size() / 4 + 1);
  std::uint32_t* limb = num.data();
  num.size = (bytes.size() + 3) / 4;
  std::fill(limb, limb + num.size, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::size_t bit = 8 * (bytes.size() - 1 - i);
    limb[bit / 32] |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (bit % 32);
  }
  while (num.size > 0 && limb[num.size - 1] == 0) --num.size;

  out.append(zeros, k_alphabet[0]);
  // The digits lowest first, turned round at the end.
  const std::size_t start = out.size();
  while (num.size > 0) {
    std::uint64_t rem = 0;
    for (std::size_t i = num.size; i-- > 0;) {
      std::uint64_t cur = rem << 32 | limb[i];
      limb[i] = static_cast<std::uint32_t>(cur / k_base_pow[k_group]);
      rem = cur % k_base_pow[k_group];
    }
    while (num.size > 0 && limb[num.size - 1] == 0) --num.size;
    // A full group of five digits unless this was the top of the number.
    for (int d = 0; d < k_group && (rem > 0 || num.size > 0); ++d) {
      out += k_alphabet[rem % k_base];
      rem /= k_base;
    }
  }
  if (out.size() == start) out += k_alphabet[0];
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
}

std::string enc66(std::string_view bytes) {
  std::string out;
  enc66_into(bytes, out);
  return out;
}

namespace {

// The value of the `n` digits at `p`; a character outside the alphabet
// sets the sign bit of `bad`.
[[gnu::always_inline]] inline std::uint64_t digits(const char* p, int n, int& bad) {
  std::uint64_t value = 0;
#pragma GCC unroll 10
  for (int i = 0; i < n; ++i) {
    const std::int8_t d = k_digit[static_cast<unsigned char>(p[i])];
    bad |= d;
    value = value * k_base + static_cast<std::uint8_t>(d);
  }
  return value;
}

}  // namespace

std::size_t dec66_to(std::string_view txt, char* out, std::size_t cap) {
  std::size_t zeros = 0;
  while (zeros < txt.size() && txt[zeros] == k_alphabet[0]) ++zeros;
  txt.remove_prefix(zeros);

  // Ten digits at a time into 64-bit limbs, lowest first: a cache line's
  // code is decoded in four steps over three limbs. Each digit carries
  // just over six bits.
  const std::size_t cap_limbs = txt.size() * 7 / 64 + 2;
  std::array<std::uint64_t, 8> small;
  std::vector<std::uint64_t> big;
  if (cap_limbs > small.size()) big.resize(cap_limbs);
  std::uint64_t* limb = cap_limbs > small.size() ? big.data() : small.data();
  std::size_t size = 0;
  int bad = 0;
  for (std::size_t pos = 0; pos < txt.size();) {
    const int n = static_cast<int>(std::min<std::size_t>(k_wide_group, txt.size() - pos));
    // A whole group as two halves, whose products do not wait on each other.
    const std::uint64_t add =
        n == k_wide_group ? digits(txt.data() + pos, 5, bad) * k_wide_pow[5] + digits(txt.data() + pos + 5, 5, bad)
                          : digits(txt.data() + pos, n, bad);
    pos += static_cast<std::size_t>(n);
    std::uint64_t carry = add;
    for (std::size_t i = 0; i < size; ++i) {
      const u128 cur = static_cast<u128>(limb[i]) * k_wide_pow[n] + carry;
      limb[i] = static_cast<std::uint64_t>(cur);
      carry = static_cast<std::uint64_t>(cur >> 64);
    }
    if (carry) limb[size++] = carry;
  }
  if (bad < 0) return k_not_code;

  // Big-endian, less the leading zero bytes of the top limb.
  const std::size_t top = size == 0 ? 0 : 8 - static_cast<std::size_t>(__builtin_clzll(limb[size - 1])) / 8;
  const std::size_t total = zeros + (size == 0 ? 0 : top + 8 * (size - 1));
  if (total > cap) return k_not_code;
  std::memset(out, 0, zeros);
  char* byte = out + zeros;
  for (std::size_t i = size; i-- > 0;) {
    const std::uint64_t be = __builtin_bswap64(limb[i]);
    const std::size_t skip = i + 1 == size ? 8 - top : 0;
    std::memcpy(byte, reinterpret_cast<const char*>(&be) + skip, 8 - skip);
    byte += 8 - skip;
  }
  return total;
}

std::optional<std::string> dec66(std::string_view txt) {
  // Every digit gives at most one byte.
  std::string out(txt.size(), '\0');
  const std::size_t size = dec66_to(txt, out.data(), out.size());
  if (size == k_not_code) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace yarra::change
