#pragma once
// The base-66 text code of the cache's keys, and its forms that do not
// allocate for each call.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace yarra::change {

// The base-66 text code of a byte string, and back (nothing for a text with
// a character outside the alphabet).
std::string enc66(std::string_view bytes);
std::optional<std::string> dec66(std::string_view txt);

// Appends the code of `bytes` to `out`.
void enc66_into(std::string_view bytes, std::string& out);

inline constexpr std::size_t k_not_code = ~std::size_t{0};

// Decodes `txt` into the `cap` bytes at `out` and returns how many it
// wrote, or k_not_code when a character is outside the alphabet or the
// bytes would not fit.
std::size_t dec66_to(std::string_view txt, char* out, std::size_t cap);

// What dec66_window() gives: the bytes of the code are bytes[begin, 64),
// and 24 zero bytes follow them for readers that load three words at a time.
struct Bytes66 {
  unsigned char bytes[88];
  std::size_t begin = 0;
  std::size_t size() const { return 64 - begin; }
};

// The longest code dec66_window() takes: a cache line's code is about 35.
inline constexpr std::size_t k_window66 = 40;
// How far before the end of the code dec66_window() reads.
inline constexpr std::size_t k_window66_reads = 48;

// dec66() of the `n` characters (at most k_window66) that end at `end`,
// into `out`, in the same steps whatever `n` is: the k_window66_reads
// bytes before `end` must be readable, though only the last `n` count.
// False when a character is outside the alphabet.
bool dec66_window(const char* end, std::size_t n, Bytes66& out);

}  // namespace yarra::change
