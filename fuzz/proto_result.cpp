// The result decoder on arbitrary bytes: it either fails with a DecodeError
// or gives a result that encodes and decodes back to itself.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fsio/fsio.h"
#include "proto_tran/decode.h"
#include "proto_tran/service.h"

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

#ifndef YARRA_LIBFUZZER
// Replays the files and directories of files named on the command line.
int main(int argc, char** argv) {
  auto replay = [](const std::string& path) {
    std::string data = yarra::fsio::read_file(path);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  };
  for (int i = 1; i < argc; ++i) {
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i]))
        if (entry.is_regular_file()) replay(entry.path().string());
    } else {
      replay(argv[i]);
    }
  }
  return 0;
}
#endif
