#include "serve/request_body.h"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <memory>

namespace yarra::serve {

std::string decompress_bounded(std::string_view body, std::uint64_t limit) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!dctx) throw std::runtime_error("cannot create a zstd decompression context");
  std::string out;
  if (body.empty()) return out;
  // Straight into the result, sized by the first frame's header where it tells:
  // a request runs to hundreds of megabytes, and copying it out of a small
  // buffer chunk by chunk cost as much as decompressing it. A header is not
  // believed beyond a ratio that text reaches, so that a small body cannot
  // make the service allocate the limit at once.
  const unsigned long long told = ZSTD_getFrameContentSize(body.data(), body.size());
  const bool known = told != ZSTD_CONTENTSIZE_UNKNOWN && told != ZSTD_CONTENTSIZE_ERROR;
  const std::uint64_t plausible = std::uint64_t{body.size()} * 16 + 4096;
  const std::uint64_t most = limit == UINT64_MAX ? limit : limit + 1;  // one byte past the limit tells
  out.resize(
      static_cast<std::size_t>(std::min({most, plausible, known ? std::max<std::uint64_t>(told, 1) : plausible})));
  ZSTD_inBuffer in{body.data(), body.size(), 0};
  ZSTD_outBuffer piece{out.data(), out.size(), 0};
  std::size_t last = 0;
  for (;;) {
    last = ZSTD_decompressStream(dctx.get(), &piece, &in);
    if (ZSTD_isError(last)) throw std::runtime_error(ZSTD_getErrorName(last));
    if (piece.pos > limit) throw TooLarge(fmt::format("the request decompresses to more than {} bytes", limit));
    // A full output buffer may leave more in the decoder after the last input byte.
    if (in.pos == in.size && (piece.pos < piece.size || last == 0)) break;
    if (piece.pos == piece.size) {
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(most, out.size() * 2)));
      piece = ZSTD_outBuffer{out.data(), out.size(), piece.pos};
    }
  }
  if (last != 0) throw std::runtime_error("incomplete frame");
  out.resize(piece.pos);
  return out;
}

}  // namespace yarra::serve
