#include "lib/change/code66.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// The bytes of the number in `limb` (lowest first), less its leading zero
// bytes, after `zeros` zero bytes, at the end of out.bytes[0, 64).
void put_bytes(const std::uint64_t (&limb)[4], std::size_t zeros, Bytes66& out) {
  std::size_t top = 4;
  while (top > 0 && limb[top - 1] == 0) --top;
  const std::size_t significant =
      top == 0 ? 0 : 8 * top - static_cast<std::size_t>(std::countl_zero(limb[top - 1])) / 8;
  std::memset(out.bytes, 0, 32);
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint64_t be = __builtin_bswap64(limb[3 - i]);
    std::memcpy(out.bytes + 32 + 8 * i, &be, 8);
  }
  std::memset(out.bytes + 64, 0, 24);
  out.begin = 64 - significant - zeros;
}

#if defined(__SSE2__)
// The 16 characters at `at` as digits, those before lane `start` (which
// may be negative or past 15) taken as 0. The lanes from `start` on that
// hold a character outside the alphabet are or-ed into `bad`, those that
// hold another than "!" are `other`.
[[gnu::always_inline]] inline __m128i digits16(const char* at, int start, int& bad, int& other) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  auto at_least = [&](char lo) { return _mm_cmpgt_epi8(c, _mm_set1_epi8(static_cast<char>(lo - 1))); };
  auto at_most = [&](char hi) { return _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(hi + 1)), c); };
  auto is = [&](char x) { return _mm_cmpeq_epi8(c, _mm_set1_epi8(x)); };
  // Bytes past 0x7f are negative here and so in no range.
  const __m128i valid = _mm_or_si128(
      _mm_or_si128(_mm_or_si128(is('!'), is('$')), _mm_or_si128(is('-'), is('_'))),
      _mm_or_si128(_mm_or_si128(_mm_and_si128(at_least('0'), at_most('9')), _mm_and_si128(at_least('A'), at_most('Z'))),
                   _mm_and_si128(at_least('a'), at_most('z'))));
  // The alphabet in order of code: each step down closes a gap in ASCII.
  __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('!'));
  auto close = [&](char from, int gap) {
    d = _mm_sub_epi8(d, _mm_and_si128(at_least(from), _mm_set1_epi8(static_cast<char>(gap))));
  };
  close('$', 2);
  close('-', 8);
  close('0', 2);
  close('A', 7);
  close('_', 4);
  close('a', 1);
  const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const int from = std::clamp(start, 0, 16);
  const __m128i in_code = _mm_cmpgt_epi8(lane, _mm_set1_epi8(static_cast<char>(from - 1)));
  bad |= _mm_movemask_epi8(_mm_andnot_si128(valid, in_code));
  other = _mm_movemask_epi8(_mm_andnot_si128(is('!'), in_code));
  return _mm_and_si128(d, in_code);
}

// Sixteen digits, most significant first, as two numbers of eight: pairs
// in 16-bit lanes, fours in 32-bit lanes, eights in 64-bit lanes.
[[gnu::always_inline]] inline __m128i eights(__m128i d) {
  const __m128i pairs =
      _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(d, _mm_set1_epi16(0xff)), _mm_set1_epi16(66)), _mm_srli_epi16(d, 8));
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32((1 << 16) | (66 * 66)));
  return _mm_add_epi64(_mm_mul_epu32(fours, _mm_set1_epi64x(66 * 66 * 66 * 66)), _mm_srli_epi64(fours, 32));
}
#endif

}  // namespace

bool dec66_window(const char* end, std::size_t n, Bytes66& out) {
#if defined(__SSE2__)
  static_assert(k_window66 == 40 && k_window66_reads == 48, "three loads of sixteen characters");
  // The window's characters before the code count as digit 0, which
  // leaves the number as it is.
  const int start = static_cast<int>(k_window66_reads - n);
  int bad = 0;
  int other[3];
  __m128i part[3];
  for (int k = 0; k < 3; ++k)
    part[k] = eights(digits16(end - k_window66_reads + 16 * k, start - 16 * k, bad, other[k]));
  if (bad != 0) return false;
  const std::uint64_t others = static_cast<std::uint64_t>(other[0]) | static_cast<std::uint64_t>(other[1]) << 16 |
                               static_cast<std::uint64_t>(other[2]) << 32;
  // Leading "!" of the code: a zero byte each. Codes the cache writes have
  // none unless a time is 0.
  const std::size_t first = others == 0 ? k_window66_reads : static_cast<std::size_t>(std::countr_zero(others));

  // The five numbers of eight digits past the first (all before the code),
  // highest first, into four limbs, lowest first.
  const std::uint64_t g1 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(part[0], part[0])));
  const std::uint64_t g2 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(part[1]));
  const std::uint64_t g3 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(part[1], part[1])));
  const std::uint64_t g4 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(part[2]));
  const std::uint64_t g5 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(part[2], part[2])));
  constexpr std::uint64_t base = k_wide_pow[8];
  auto lo = [](u128 x) { return static_cast<std::uint64_t>(x); };
  auto hi = [](u128 x) { return static_cast<std::uint64_t>(x >> 64); };
  const u128 a = static_cast<u128>(g1) * base + g2;
  const u128 b0 = static_cast<u128>(lo(a)) * base + g3;
  const u128 b1 = static_cast<u128>(hi(a)) * base + hi(b0);
  const u128 c0 = static_cast<u128>(lo(b0)) * base + g4;
  const u128 c1 = static_cast<u128>(lo(b1)) * base + hi(c0);
  const u128 c2 = static_cast<u128>(hi(b1)) * base + hi(c1);
  const u128 d0 = static_cast<u128>(lo(c0)) * base + g5;
  const u128 d1 = static_cast<u128>(lo(c1)) * base + hi(d0);
  const u128 d2 = static_cast<u128>(lo(c2)) * base + hi(d1);
  const u128 d3 = static_cast<u128>(hi(c2)) * base + hi(d2);
  put_bytes({lo(d0), lo(d1), lo(d2), lo(d3)}, first - static_cast<std::size_t>(start), out);
  return true;
#else
  const std::size_t size = dec66_to({end - n, n}, reinterpret_cast<char*>(out.bytes), 64);
  if (size == k_not_code) return false;
  std::memmove(out.bytes + 64 - size, out.bytes, size);
  std::memset(out.bytes + 64, 0, 24);
  out.begin = 64 - size;
  return true;
#endif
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
