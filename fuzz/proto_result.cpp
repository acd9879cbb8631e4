// The result decoder on arbitrary bytes: it either fails with a DecodeError
// or gives a result that encodes and decodes back to itself.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/fsio/fsio.h"
#include "lib/proto_tran/decode.h"
#include "lib/proto_tran/service.h"

namespace {

bool same(const yarra::proto_tran::TranResult& a, const yarra::proto_tran::TranResult& b) {
  return a.id == b.id && a.err == b.err && a.rel == b.rel && a.lang == b.lang && a.txt == b.txt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace yarra::proto_tran;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TranResult r;
  try {
    r = decode_result(bytes);
  } catch (const DecodeError&) {
    return 0;
  }
  std::string again = encode(r);
  if (again.size() > size || !same(decode_result(again), r)) std::abort();
  return 0;
}
