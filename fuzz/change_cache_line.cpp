// Cache lines and base-66 codes on arbitrary input: the bytes round-trip
// through the code, and a line either is skipped or gives a key and times
// that write back to a line reading the same.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <utf8.h>

#include "change/cache.h"
#include "change/change.h"
#include "fsio/fsio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string code = yarra::change::enc66(bytes);
  if (code.find_first_of("# \t\r\n") != std::string::npos) std::abort();
  if (yarra::change::dec66(code) != std::string(bytes)) std::abort();
  if (!utf8::is_valid(bytes.begin(), bytes.end())) return 0;

  auto parsed = yarra::change::parse_line(bytes);
  if (!parsed) return 0;
  std::string again = yarra::change::format_line(parsed->first, parsed->second);
  auto reparsed = yarra::change::parse_line(again);
  if (!reparsed || reparsed->first != parsed->first || reparsed->second != parsed->second) std::abort();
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
