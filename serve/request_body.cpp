#include "serve/request_body.h"

#include <fmt/format.h>
#include <zstd.h>

#include <memory>

namespace yarra::serve {

std::string decompress_bounded(std::string_view body, std::uint64_t limit) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!dctx) throw std::runtime_error("cannot create a zstd decompression context");
  std::string out;
  if (body.empty()) return out;
  ZSTD_inBuffer in{body.data(), body.size(), 0};
  std::size_t last = 0;
  char chunk[1 << 16];
  auto step = [&] {
    ZSTD_outBuffer piece{chunk, sizeof chunk, 0};
    last = ZSTD_decompressStream(dctx.get(), &piece, &in);
    if (ZSTD_isError(last)) throw std::runtime_error(ZSTD_getErrorName(last));
    if (out.size() + piece.pos > limit) {
      throw TooLarge(fmt::format("the request decompresses to more than {} bytes", limit));
    }
    out.append(chunk, piece.pos);
    return piece.pos;
  };
  // A full output buffer may leave more in the decoder after the last input byte.
  std::size_t n = 0;
  do {
    n = step();
  } while (in.pos < in.size || (n == sizeof chunk && last != 0));
  if (last != 0) throw std::runtime_error("incomplete frame");
  return out;
}

}  // namespace yarra::serve
