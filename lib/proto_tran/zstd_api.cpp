/*
 * Chooses one table of zstd compression calls for the whole process: the shared library's if it
 * loads and has every symbol, otherwise the linked ones.
 */
#include "lib/proto_tran/zstd_api.h"

#include <dlfcn.h>

namespace yarra::proto_tran {
namespace {

constexpr ZstdApi k_linked{&ZSTD_createCCtx,      &ZSTD_freeCCtx, &ZSTD_CCtx_setParameter, &ZSTD_CCtx_setPledgedSrcSize,
                           &ZSTD_compressStream2, &ZSTD_isError,  &ZSTD_getErrorName};

template <class F>
bool find(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(lib, name));
  return out != nullptr;
}

ZstdApi load() {
  // Never closed: the process keeps it, as libcurl does.
  void* lib = ::dlopen("libzstd.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return k_linked;
  ZstdApi api{};
  // The chain stops at the first missing symbol and the partly filled table is then dropped, so a
  // context made by one copy of zstd is never handed to the other.
  const bool whole = find(lib, "ZSTD_createCCtx", api.create_cctx) && find(lib, "ZSTD_freeCCtx", api.free_cctx) &&
                     find(lib, "ZSTD_CCtx_setParameter", api.set_parameter) &&
                     find(lib, "ZSTD_CCtx_setPledgedSrcSize", api.set_pledged_src_size) &&
                     find(lib, "ZSTD_compressStream2", api.compress_stream2) &&
                     find(lib, "ZSTD_isError", api.is_error) && find(lib, "ZSTD_getErrorName", api.error_name);
  return whole ? api : k_linked;
}

}  // namespace

const ZstdApi& compress_api() {
  static const ZstdApi api = load();
  return api;
}

}  // namespace yarra::proto_tran
