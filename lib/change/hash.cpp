/*
 * Computes XXH3-128 in one call for bytes in memory and piece by piece for files, with the same
 * result for the same content. Both file functions open a regular file and hand the descriptor to
 * hash_fd(), which counts it, reads it to the end and closes it.
 */
#include "lib/change/hash.h"

#include <fcntl.h>
#include <unistd.h>
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "lib/fsio/fsio.h"
#include "lib/fsio/regular.h"

namespace yarra::change {
namespace {

std::atomic<std::uint64_t> opened{0};

u128 to_u128(XXH128_hash_t h) { return (static_cast<u128>(h.high64) << 64) | h.low64; }

// Hashes the open file `fd` and closes it; `path` names it in errors.
u128 hash_fd(int fd, const std::string& path) {
  // Owns the descriptor from here on, so that a throw below closes it too.
  fsio::Fd closing(fd);
  opened.fetch_add(1, std::memory_order_relaxed);
  XXH3_state_t state;
  // A state on the stack must be initialized before its first reset.
  XXH3_INITSTATE(&state);
  XXH3_128bits_reset(&state);
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since building the message may change errno.
      int err = errno;
      throw std::system_error(err, std::generic_category(), "read " + path);
    }
    if (n == 0) break;
    XXH3_128bits_update(&state, buf, static_cast<std::size_t>(n));
  }
  return to_u128(XXH3_128bits_digest(&state));
}

}  // namespace

u128 hash_bytes(std::string_view bytes) { return to_u128(XXH3_128bits(bytes.data(), bytes.size())); }

u128 hash_file(const std::string& path) { return hash_fd(fsio::open_regular(AT_FDCWD, path.c_str(), path), path); }

u128 hash_file_at(int dir_fd, const char* name, const std::string& root, const std::string& rel) {
  std::string path = fsio::join(root, rel);
  return hash_fd(fsio::open_regular(dir_fd, name, path), path);
}

std::uint64_t files_opened_for_hash() { return opened.load(std::memory_order_relaxed); }

}  // namespace yarra::change
