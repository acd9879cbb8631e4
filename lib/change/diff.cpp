#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>

#include "change/cache_reader.h"
#include "fsio/fsio.h"

namespace yarra::change {
namespace {

struct Hashed {
  u128 hash = 0;
  std::exception_ptr error;
};

// Hashes the files on several threads; failures are kept per file so that
// the caller meets them in its own order.
std::vector<Hashed> hash_all(const std::string& dir, const std::vector<std::string_view>& keys, unsigned threads) {
  std::vector<Hashed> out(keys.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < keys.size();) {
      try {
        out[i].hash = hash_file(fsio::join(dir, keys[i]));
      } catch (...) {
        out[i].error = std::current_exception();
      }
    }
  };
  std::size_t used = std::min<std::size_t>(keys.size(), threads);
  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < used; ++t) pool.emplace_back(work);
    work();
  }
  return out;
}

void set_mtime(const std::string& path, std::uint64_t ts) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ts), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::system_error(errno, std::generic_category(), "set modification time of " + path);
  }
}

}  // namespace

Diff Scan::diff(const std::string& cache_path) const {
  const unsigned cores = threads > 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
  WorkMap work(map);
  Diff out;
  out.path = cache_path;
  out.unchanged.reserve(map.size());
  std::vector<Pending> pending;
  struct stat st {};
  if (::stat(cache_path.c_str(), &st) == 0) {
    // Helper threads pay off from a few thousand lines on.
    auto helpers = static_cast<unsigned>(std::min<off_t>(st.st_size / (256 * 1024), cores));
    read_cache(cache_path, work, out, pending, helpers);
  }

  std::vector<std::pair<std::string_view, LenTs>> fresh;
  work.for_each_left([&](std::string_view key, const LenTs& len_ts) { fresh.emplace_back(key, len_ts); });

  std::vector<std::string_view> to_hash;
  to_hash.reserve(pending.size() + fresh.size());
  for (const auto& p : pending) to_hash.push_back(out.unchanged[p.at].first);
  for (const auto& [key, len_ts] : fresh) to_hash.push_back(key);
  std::vector<Hashed> hashed = hash_all(dir, to_hash, cores);

  std::vector<bool> moved(pending.empty() ? 0 : out.unchanged.size());
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (hashed[i].error) std::rethrow_exception(hashed[i].error);
    auto& [key, meta] = out.unchanged[pending[i].at];
    u128 hash = hashed[i].hash;
    if (hash == meta.hash) {
      set_mtime(fsio::join(dir, key), meta.len_ts.ts);
      meta.len_ts.len = pending[i].now.len;
    } else {
      out.changed.emplace_back(std::move(key), Meta{pending[i].now, hash});
      moved[pending[i].at] = true;
    }
  }
  if (!out.changed.empty()) {
    std::size_t keep = 0;
    for (std::size_t i = 0; i < out.unchanged.size(); ++i) {
      if (moved[i]) continue;
      // A self-move would empty the key.
      if (keep != i) out.unchanged[keep] = std::move(out.unchanged[i]);
      ++keep;
    }
    out.unchanged.resize(keep);
  }

  for (std::size_t i = 0; i < fresh.size(); ++i) {
    const Hashed& h = hashed[pending.size() + i];
    if (h.error) std::rethrow_exception(h.error);
    out.changed.emplace_back(fresh[i].first, Meta{fresh[i].second, h.hash});
  }
  return out;
}

}  // namespace yarra::change
