// The main of the fuzz targets built without libFuzzer: `fuzz_replay NAME
// PATH...` replays the files, and the files below the directories, named
// on the command line through the target NAME.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/replay/targets.h"
#include "lib/fsio/fsio.h"

int main(int argc, char** argv) {
  const yarra::fuzz::Target* target = nullptr;
  for (const yarra::fuzz::Target& t : yarra::fuzz::k_targets) {
    if (argc > 1 && std::string_view(argv[1]) == t.name) target = &t;
  }
  if (target == nullptr) {
    std::fprintf(stderr, "fuzz_replay: unknown target '%s'; usage: fuzz_replay NAME PATH..., NAME one of:",
                 argc > 1 ? argv[1] : "");
    for (const yarra::fuzz::Target& t : yarra::fuzz::k_targets) std::fprintf(stderr, " %s", t.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  auto replay = [target](const std::string& path) {
    std::string data = yarra::fsio::read_file(path);
    target->run(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  };
  for (int i = 2; i < argc; ++i) {
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i]))
        if (entry.is_regular_file()) replay(entry.path().string());
    } else {
      replay(argv[i]);
    }
  }
  return 0;
}
