// The main of a fuzz target built without libFuzzer: replays the files, and
// the files below the directories, named on the command line.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "lib/fsio/fsio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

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
