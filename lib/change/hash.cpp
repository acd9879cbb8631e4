#include <fcntl.h>
#include <unistd.h>
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "change/change.h"

namespace yarra::change {
namespace {

std::atomic<std::uint64_t> opened{0};

u128 to_u128(XXH128_hash_t h) { return (static_cast<u128>(h.high64) << 64) | h.low64; }

}  // namespace

u128 hash_bytes(std::string_view bytes) { return to_u128(XXH3_128bits(bytes.data(), bytes.size())); }

u128 hash_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
  opened.fetch_add(1, std::memory_order_relaxed);
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_128bits_reset(&state);
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "read " + path);
    }
    if (n == 0) break;
    XXH3_128bits_update(&state, buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return to_u128(XXH3_128bits_digest(&state));
}

std::uint64_t files_opened_for_hash() { return opened.load(std::memory_order_relaxed); }

}  // namespace yarra::change
