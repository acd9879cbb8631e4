#include "lib/change/cache.h"

#include <string.h>

#include <bit>
#include <cstring>

#include "lib/change/code66.h"
#include "lib/codec/varint.h"
#include "lib/codec/white_space.h"
#include "lib/codec/word.h"

namespace yarra::change {

void append_line(std::string& out, std::string_view key, const Meta& meta) {
  char bytes[10 + 10 + 19];
  char* end = codec::write_varint(bytes, meta.len_ts.ts);
  end = codec::write_varint(end, meta.len_ts.len);
  end = codec::write_varint(end, meta.hash);
  out += key;
  out += '#';
  enc66_into(std::string_view(bytes, static_cast<std::size_t>(end - bytes)), out);
}

std::string format_line(std::string_view key, const Meta& meta) {
  std::string line;
  append_line(line, key, meta);
  return line;
}

std::optional<std::pair<std::string_view, Meta>> parse_line(std::string_view line) {
  line = codec::trim_end(line);
  if (line.empty() || skips_line_start(line[0])) return std::nullopt;
  // memrchr, not rfind: rfind steps back a byte at a time over the code.
  const void* mark = ::memrchr(line.data(), '#', line.size());
  if (mark == nullptr) return std::nullopt;
  const auto hash_mark = static_cast<std::size_t>(static_cast<const char*>(mark) - line.data());
  // A line's code is about 40 bytes; a longer one, only in a damaged or
  // foreign file, decodes on the heap.
  const std::string_view code = line.substr(hash_mark + 1);
  char buf[96];
  std::optional<std::string> long_bytes;
  std::string_view in;
  if (code.size() <= sizeof buf) {
    const std::size_t size = dec66_to(code, buf, sizeof buf);
    if (size == k_not_code) return std::nullopt;
    in = {buf, size};
  } else {
    long_bytes = dec66(code);
    if (!long_bytes) return std::nullopt;
    in = *long_bytes;
  }
  auto ts = codec::read_varint64(in);
  if (!ts) return std::nullopt;
  auto len = codec::read_varint64(in);
  if (!len) return std::nullopt;
  auto hash = codec::read_varint128(in);
  if (!hash) return std::nullopt;
  return std::pair{line.substr(0, hash_mark), Meta{{*ts, *len}, *hash}};
}

}  // namespace yarra::change

namespace yarra::change {
namespace {

constexpr std::uint64_t k_ends = 0x8080808080808080ull;

// read_varint64() of the `left` bytes at `at`, where 8 bytes are
// readable: a varint of up to eight bytes in one word.
std::optional<std::uint64_t> varint64(const unsigned char*& at, std::size_t& left) {
  const std::uint64_t word = codec::load_word(at);
  const std::uint64_t ends = ~word & k_ends;
  if (ends == 0) {
    std::string_view in(reinterpret_cast<const char*>(at), left);
    auto value = codec::read_varint64(in);
    if (value) {
      at += left - in.size();
      left = in.size();
    }
    return value;
  }
  const auto n = static_cast<unsigned>(std::countr_zero(ends)) / 8 + 1;
  if (n > left) return std::nullopt;
  at += n;
  left -= n;
  return codec::payload_of(word, n);
}

// read_varint128() of the `left` bytes at `at`, where 24 bytes are
// readable: a hash's varint of 17 to 19 bytes in three words.
std::optional<u128> varint128(const unsigned char* at, std::size_t left) {
  const std::uint64_t w0 = codec::load_word(at);
  const std::uint64_t w1 = codec::load_word(at + 8);
  const std::uint64_t w2 = codec::load_word(at + 16);
  const std::uint64_t ends = ~w2 & 0x808080;
  if ((~w0 & k_ends) != 0 || (~w1 & k_ends) != 0 || ends == 0) {
    std::string_view in(reinterpret_cast<const char*>(at), left);
    return codec::read_varint128(in);
  }
  const auto n = static_cast<unsigned>(std::countr_zero(ends)) / 8 + 1;
  // The nineteenth byte carries the two bits left.
  if (16 + n > left || (n == 3 && (w2 >> 16 & 0xff) > 3)) return std::nullopt;
  return static_cast<u128>(codec::payload_of(w0, 8)) | static_cast<u128>(codec::payload_of(w1, 8)) << 56 |
         static_cast<u128>(codec::payload_of(w2, n)) << 112;
}

// Where the last "#" of the line ending at `end` (`size` bytes, the 48
// bytes before `end` readable) stands within its last 48 bytes, counted
// from `end` back: 0 when there is none there.
std::size_t mark_back(const char* end, std::size_t size) {
  static_assert(k_line_pad == 48);
  for (std::size_t k = 0; k < 6; ++k) {
    // The words from the end back; bytes before the line do not count.
    const std::size_t back = 8 * (k + 1);
    if (back - 8 >= size) return 0;
    std::uint64_t marks = codec::zero_bytes(codec::load_word(end - back) ^ codec::all_bytes('#'));
    if (back > size) marks &= ~std::uint64_t{0} << (8 * (back - size));
    if (marks != 0) return back - static_cast<std::size_t>(63 - std::countl_zero(marks)) / 8;
  }
  return 0;
}

}  // namespace

std::optional<std::pair<std::string_view, Meta>> parse_padded_line(std::string_view line) {
  if constexpr (std::endian::native != std::endian::little) return parse_line(line);
  // A line whose code is within the window and is followed by nothing:
  // its last character is in the alphabet, so nothing trails it.
  const char* end = line.data() + line.size();
  const std::size_t back = mark_back(end, line.size());
  if (back < 2 || back > k_window66 + 1) return parse_line(line);
  if (skips_line_start(line[0])) return std::nullopt;
  Bytes66 bytes;
  if (!dec66_window(end, back - 1, bytes)) return parse_line(line);
  const unsigned char* at = bytes.bytes + bytes.begin;
  std::size_t left = bytes.size();
  auto ts = varint64(at, left);
  if (!ts) return std::nullopt;
  auto len = varint64(at, left);
  if (!len) return std::nullopt;
  auto hash = varint128(at, left);
  if (!hash) return std::nullopt;
  return std::pair{line.substr(0, line.size() - back), Meta{{*ts, *len}, *hash}};
}

}  // namespace yarra::change
