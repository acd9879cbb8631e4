/*
 * Turns a text into a key, keeping short texts whole and hashing longer ones.
 */
#include "lib/txtkey/txt_key.h"

#include <xxhash.h>

#include <cstdint>

namespace yarra::txtkey {

std::string txt_key(std::string_view txt) {
  if (txt.size() <= 16) return std::string(txt);
  const XXH128_hash_t hash = XXH3_128bits(txt.data(), txt.size());
  std::string key;
  key.reserve(24);
  for (int i = 0; i < 8; ++i) key += static_cast<char>(static_cast<unsigned char>(hash.low64 >> (8 * i)));
  for (int i = 0; i < 8; ++i) key += static_cast<char>(static_cast<unsigned char>(hash.high64 >> (8 * i)));
  // At least 1, so hashed keys have 17 bytes or more and never equal a short text's own key.
  std::uint64_t rest = txt.size() - 16;
  do {
    key += static_cast<char>(static_cast<unsigned char>(rest));
    rest >>= 8;
  } while (rest != 0);
  return key;
}

}  // namespace yarra::txtkey
