#pragma once
// What the service may send at most: far beyond any documentation page,
// yet small enough that a hostile or broken service cannot exhaust memory.
#include <cstddef>

namespace yarra::proto_tran {

// One result, decompressed.
inline constexpr std::size_t k_max_result = std::size_t{256} << 20;
// One WebSocket message: a result that zstd could not shrink, with room
// for its frame headers.
inline constexpr std::size_t k_max_message = k_max_result + (k_max_result >> 7);
// The stream token, the whole answer to the translation request.
inline constexpr std::size_t k_max_token = std::size_t{64} << 10;

}  // namespace yarra::proto_tran
