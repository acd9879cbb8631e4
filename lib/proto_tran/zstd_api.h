#pragma once
// The zstd compression calls the request compressor makes, taken from the
// shared libzstd when it loads. Debian's archive of the library, which the
// program links to start fast, is built without threads, so the request
// would be compressed on one thread; the shared library has them, and every
// run that sends loads it anyway (libcurl links it).
#include <zstd.h>

namespace yarra::proto_tran {

struct ZstdApi {
  decltype(&ZSTD_createCCtx) create_cctx;
  decltype(&ZSTD_freeCCtx) free_cctx;
  decltype(&ZSTD_CCtx_setParameter) set_parameter;
  decltype(&ZSTD_CCtx_setPledgedSrcSize) set_pledged_src_size;
  decltype(&ZSTD_compressStream2) compress_stream2;
  decltype(&ZSTD_isError) is_error;
  decltype(&ZSTD_getErrorName) error_name;
};

// The shared library's calls, or the archive's when it cannot be loaded.
// Loaded once; safe from any thread.
const ZstdApi& compress_api();

}  // namespace yarra::proto_tran
