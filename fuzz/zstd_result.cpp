// A result frame as the stream receives it: zstd decompression either
// fails with ZstdError or gives bytes that compress and decompress back to
// themselves, and those bytes either fail to decode with a DecodeError or
// give a result.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/proto_tran/decode.h"
#include "lib/proto_tran/zstd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace yarra::proto_tran;
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  std::string bytes;
  try {
    bytes = decompress(payload);
  } catch (const ZstdError&) {
    return 0;
  }
  if (decompress(compress(bytes)) != bytes) std::abort();
  try {
    decode_result(bytes);
  } catch (const DecodeError&) {
  }
  return 0;
}
