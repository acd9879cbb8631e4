#include "lib/change/code66.h"

#include <algorithm>
#include <array>
#include <cstdint>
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

bool dec66_into(std::string_view txt, std::string& out) {
  out.clear();
  std::size_t zeros = 0;
  while (zeros < txt.size() && txt[zeros] == k_alphabet[0]) ++zeros;
  out.append(zeros, '\0');
  txt.remove_prefix(zeros);

  // Ten digits at a time into 64-bit limbs, lowest first: a cache line's
  // code is decoded in four steps over three limbs. Each digit carries
  // just over six bits.
  const std::size_t cap = txt.size() * 7 / 64 + 2;
  std::array<std::uint64_t, 8> small;
  std::vector<std::uint64_t> big;
  if (cap > small.size()) big.resize(cap);
  std::uint64_t* limb = cap > small.size() ? big.data() : small.data();
  std::size_t size = 0;
  for (std::size_t pos = 0; pos < txt.size();) {
    std::uint64_t add = 0;
    int n = 0;
    for (; n < k_wide_group && pos < txt.size(); ++n, ++pos) {
      std::int8_t d = k_digit[static_cast<unsigned char>(txt[pos])];
      if (d < 0) return false;
      add = add * k_base + static_cast<std::uint64_t>(d);
    }
    std::uint64_t carry = add;
    for (std::size_t i = 0; i < size; ++i) {
      const u128 cur = static_cast<u128>(limb[i]) * k_wide_pow[n] + carry;
      limb[i] = static_cast<std::uint64_t>(cur);
      carry = static_cast<std::uint64_t>(cur >> 64);
    }
    if (carry) limb[size++] = carry;
  }

  // Big-endian, less the leading zero bytes of the top limb.
  const std::size_t at = out.size();
  out.resize(at + 8 * size);
  char* byte = out.data() + at;
  for (std::size_t i = size; i-- > 0;) {
    for (int shift = 56; shift >= 0; shift -= 8) *byte++ = static_cast<char>(limb[i] >> shift);
  }
  std::size_t lead = 0;
  while (at + lead < out.size() && out[at + lead] == '\0') ++lead;
  out.erase(at, lead);
  return true;
}

std::optional<std::string> dec66(std::string_view txt) {
  std::string out;
  if (!dec66_into(txt, out)) return std::nullopt;
  return out;
}

}  // namespace yarra::change
