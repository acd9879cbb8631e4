#include "proto_tran/zstd.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace yarra::proto_tran {

namespace {

std::size_t check(std::size_t code) {
  if (ZSTD_isError(code)) throw ZstdError(ZSTD_getErrorName(code));
  return code;
}

struct FreeCCtx {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct FreeDCtx {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

}  // namespace

std::string compress(std::string_view in) {
  std::unique_ptr<ZSTD_CCtx, FreeCCtx> cctx(ZSTD_createCCtx());
  if (!cctx) throw InternalError("cannot create a zstd compression context");
  check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 9));
  // Workers split the input into jobs but still write one frame. A library
  // built without threads refuses the parameter and compresses alone.
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, static_cast<int>(std::thread::hardware_concurrency()));
  // One allocation of the worst-case size, but its pages are touched (and
  // zero-filled by resize) only as far as the output reaches.
  check(ZSTD_CCtx_setPledgedSrcSize(cctx.get(), in.size()));
  std::string out;
  out.reserve(ZSTD_compressBound(in.size()));
  ZSTD_inBuffer src{in.data(), in.size(), 0};
  std::size_t left = 1;
  while (left) {
    std::size_t used = out.size();
    if (used == out.capacity()) throw ZstdError("Destination buffer is too small");
    out.resize(used + std::min<std::size_t>(1 << 20, out.capacity() - used));
    ZSTD_outBuffer dst{out.data() + used, out.size() - used, 0};
    left = check(ZSTD_compressStream2(cctx.get(), &dst, &src, ZSTD_e_end));
    out.resize(used + dst.pos);
  }
  return out;
}

std::string decompress(std::string_view payload) {
  std::unique_ptr<ZSTD_DCtx, FreeDCtx> dctx(ZSTD_createDCtx());
  if (!dctx) throw InternalError("cannot create a zstd decompression context");
  std::string out;
  ZSTD_inBuffer in{payload.data(), payload.size(), 0};
  const std::size_t chunk = ZSTD_DStreamOutSize();
  std::size_t pending = 0;  // nonzero while the current frame is unfinished
  for (bool flushed = false; !(in.pos == in.size && flushed);) {
    std::size_t used = out.size();
    out.resize(used + chunk);
    ZSTD_outBuffer o{out.data() + used, chunk, 0};
    pending = check(ZSTD_decompressStream(dctx.get(), &o, &in));
    out.resize(used + o.pos);
    // Room left over means the decoder holds no more output for now.
    flushed = o.pos < o.size;
  }
  if (pending) throw ZstdError("incomplete frame");
  return out;
}

}  // namespace yarra::proto_tran
