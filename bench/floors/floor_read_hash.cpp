// floor_read_hash LIST [THREADS]: opens every file that LIST names (one path
// a line), reads it in 16 KiB pieces into a streaming XXH3-128 and closes
// it, on THREADS threads (default: one per processor). The fastest this
// machine hashes the files of a first run; prints the count, the bytes and
// the hashes folded into one number, so that no work can be skipped.
#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "bench/workers.h"

namespace {

struct Tally {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t folded = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: floor_read_hash LIST [THREADS]\n");
    return 2;
  }
  const auto paths = bench::read_list(argv[1]);
  const unsigned threads = bench::thread_count(argc > 2 ? argv[2] : nullptr);
  std::vector<Tally> tally(threads);
  std::vector<std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)>> states;
  for (unsigned w = 0; w < threads; ++w) states.emplace_back(XXH3_createState(), &XXH3_freeState);

  bench::for_each_index(paths.size(), threads, [&](std::size_t i, unsigned w) {
    const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    XXH3_state_t* state = states[w].get();
    XXH3_128bits_reset(state);
    char buf[16384];
    for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) {
      XXH3_128bits_update(state, buf, static_cast<std::size_t>(got));
      tally[w].bytes += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    const XXH128_hash_t h = XXH3_128bits_digest(state);
    tally[w].folded ^= h.low64 ^ h.high64;
    ++tally[w].files;
  });

  Tally all;
  for (const auto& t : tally) {
    all.files += t.files;
    all.bytes += t.bytes;
    all.folded ^= t.folded;
  }
  std::printf("%llu files %llu bytes x=%016llx\n", static_cast<unsigned long long>(all.files),
              static_cast<unsigned long long>(all.bytes), static_cast<unsigned long long>(all.folded));
  return all.files == paths.size() ? 0 : 1;
}
