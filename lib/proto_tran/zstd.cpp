#include "lib/proto_tran/zstd.h"

#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>

#include "lib/proto_tran/zstd_api.h"

namespace yarra::proto_tran {

namespace {

std::size_t check(std::size_t code) {
  if (ZSTD_isError(code)) throw ZstdError(ZSTD_getErrorName(code));
  return code;
}

std::size_t check(const ZstdApi& api, std::size_t code) {
  if (api.is_error(code)) throw ZstdError(api.error_name(code));
  return code;
}

struct FreeCCtx {
  void operator()(ZSTD_CCtx* c) const { compress_api().free_cctx(c); }
};
struct FreeDCtx {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

}  // namespace

struct Compressor::Context {
  std::unique_ptr<ZSTD_CCtx, FreeCCtx> cctx;
};

Compressor::Compressor(std::size_t size) : ctx_(std::make_unique<Context>()) {
  const ZstdApi& api = compress_api();
  ctx_->cctx.reset(api.create_cctx());
  ZSTD_CCtx* cctx = ctx_->cctx.get();
  if (!cctx) throw InternalError("cannot create a zstd compression context");
  check(api, api.set_parameter(cctx, ZSTD_c_compressionLevel, 9));
  // Workers split the input into jobs but still write one frame. A library
  // built without threads refuses the parameter and compresses alone.
  const Workers workers = workers_for(size, std::thread::hardware_concurrency());
  if (workers.count > 0 && !api.is_error(api.set_parameter(cctx, ZSTD_c_nbWorkers, workers.count)))
    check(api, api.set_parameter(cctx, ZSTD_c_jobSize, static_cast<int>(workers.job)));
  check(api, api.set_pledged_src_size(cctx, size));
  // One allocation of the worst-case size, but its pages are touched (and
  // zero-filled by resize) only as far as the output reaches.
  out_.reserve(ZSTD_compressBound(size));
}

Compressor::~Compressor() = default;

void Compressor::write(std::string_view in) { drive(in, false); }

std::string Compressor::finish(std::string_view last) {
  drive(last, true);
  return std::move(out_);
}

void Compressor::drive(std::string_view in, bool end) {
  ZSTD_inBuffer src{in.data(), in.size(), 0};
  const ZSTD_EndDirective mode = end ? ZSTD_e_end : ZSTD_e_continue;
  for (std::size_t left = 1; end ? left != 0 : src.pos < src.size;) {
    std::size_t used = out_.size();
    if (used == out_.capacity()) throw ZstdError("Destination buffer is too small");
    out_.resize(used + std::min<std::size_t>(1 << 20, out_.capacity() - used));
    ZSTD_outBuffer dst{out_.data() + used, out_.size() - used, 0};
    const ZstdApi& api = compress_api();
    left = check(api, api.compress_stream2(ctx_->cctx.get(), &dst, &src, mode));
    out_.resize(used + dst.pos);
  }
}

Workers workers_for(std::size_t size, unsigned processors) {
  // Jobs of one window (level 9 has 4 MiB): a worker holds its job's input
  // and output besides its match tables (12 MiB at level 9), and zstd's
  // default jobs of four windows held four times that.
  constexpr std::size_t job = std::size_t{4} << 20;
  if (size <= job) return {};
  // A worker for every five jobs. Each holds about 18 MiB all told (220 MiB
  // of text took 14 workers 250 MiB), so the workers stay well below the
  // input they compress, and the ones nobody would keep busy never start.
  constexpr std::size_t per_worker = 5 * job;
  const std::size_t wanted = (size + per_worker - 1) / per_worker;
  return {static_cast<int>(std::min<std::size_t>(wanted, std::max(processors, 1U))), job};
}

std::string compress(std::string_view in) {
  Compressor compressor(in.size());
  return compressor.finish(in);
}

Bounded decompress_at_most(std::string_view payload, std::size_t limit, Context context) {
  thread_local std::unique_ptr<ZSTD_DCtx, FreeDCtx> kept(ZSTD_createDCtx());
  std::unique_ptr<ZSTD_DCtx, FreeDCtx> own;
  if (context == Context::own) own.reset(ZSTD_createDCtx());
  ZSTD_DCtx* const dctx = own ? own.get() : kept.get();
  if (!dctx) throw InternalError("cannot create a zstd decompression context");
  check(ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only));

  // One byte more than the limit tells "exactly the limit" from "more"; the
  // buffer never grows past it, however large the frames say they are.
  const std::size_t cap = limit < SIZE_MAX ? limit + 1 : limit;
  // Start from the first frame's declared size when it has one, so that a
  // single frame (a request runs to hundreds of megabytes) is written in
  // place without growing or zero-filling twice. A header is not believed
  // beyond a ratio that text reaches, so that a small payload cannot make
  // the reader allocate its limit at once.
  const unsigned long long declared = ZSTD_getFrameContentSize(payload.data(), payload.size());
  const std::size_t believable = payload.size() < SIZE_MAX / 32 ? payload.size() * 16 + 4096 : SIZE_MAX;
  std::size_t guess = payload.size() * 4;
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR)
    guess = static_cast<std::size_t>(std::min<unsigned long long>(declared, believable));
  Bounded out;
  out.out.resize(std::min(std::max<std::size_t>(guess, 256), cap));

  ZSTD_inBuffer in{payload.data(), payload.size(), 0};
  std::size_t used = 0;
  std::size_t pending = 0;  // nonzero while the current frame is unfinished
  for (bool flushed = false; !(in.pos == in.size && flushed);) {
    if (used == out.out.size()) {
      if (used == cap) {
        out.out.resize(limit);
        out.whole = false;
        return out;
      }
      const std::size_t grown = std::min(out.out.size() * 2, cap);
      // Near a bound, take the room up to it at once: its pages are touched
      // only as the output reaches them, and the last doubling copies
      // nothing (two buffers of a quarter gigabyte would be live).
      if (cap < SIZE_MAX && grown > (std::size_t{64} << 20)) out.out.reserve(cap);
      out.out.resize(grown);
    }
    ZSTD_outBuffer o{out.out.data(), out.out.size(), used};
    const std::size_t in_before = in.pos;
    const std::size_t hint = check(ZSTD_decompressStream(dctx, &o, &in));
    // A call that found nothing to do (the output was full exactly at the
    // end of a frame) asks for the next frame's header: not a cut frame.
    if (in.pos != in_before || o.pos != used) pending = hint;
    used = o.pos;
    // Room left over means the decoder holds no more output for now; so does
    // a finished frame, which may have filled a buffer sized by its header
    // exactly (doubling it only to find that out copied a whole request).
    flushed = o.pos < o.size || hint == 0;
  }
  if (pending) throw ZstdError("incomplete frame");
  if (used > limit) {
    out.out.resize(limit);
    out.whole = false;
    return out;
  }
  out.out.resize(used);
  return out;
}

std::string decompress(std::string_view payload) { return decompress_at_most(payload, SIZE_MAX).out; }

}  // namespace yarra::proto_tran
