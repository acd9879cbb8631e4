#pragma once
// What the cache knows of one file: size, whole-second modification time
// and XXH3-128 hash.
#include <cstdint>

namespace yarra::change {

__extension__ typedef unsigned __int128 u128;

struct LenTs {
  std::uint64_t ts = 0;   // modification time, whole seconds since 1970
  std::uint64_t len = 0;  // size in bytes
  friend bool operator==(const LenTs&, const LenTs&) = default;
};

struct Meta {
  LenTs len_ts;
  u128 hash = 0;  // XXH3-128, seed 0: high half * 2^64 + low half
  friend bool operator==(const Meta&, const Meta&) = default;
};

}  // namespace yarra::change
