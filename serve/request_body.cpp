/*
 * Turns a compressed body into a string, reporting output past the limit as TooLarge.
 */
#include "serve/request_body.h"

#include <fmt/format.h>

#include "lib/proto_tran/zstd.h"

namespace yarra::serve {

std::string decompress_bounded(std::string_view body, std::uint64_t limit) {
  // Capped first, so that the cast cannot wrap where size_t is narrower.
  const std::size_t at_most = limit < SIZE_MAX ? static_cast<std::size_t>(limit) : SIZE_MAX;
  proto_tran::Bounded plain = proto_tran::decompress_at_most(body, at_most, proto_tran::Context::own);
  if (!plain.whole) throw TooLarge(fmt::format("the request decompresses to more than {} bytes", limit));
  return std::move(plain.out);
}

}  // namespace yarra::serve
