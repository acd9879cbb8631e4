#include "lib/change/match.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <system_error>

#include "lib/change/hash.h"
#include "lib/fsio/fsio.h"
#include "lib/par/par.h"

namespace yarra::change {
namespace {

void set_mtime(const std::string& path, std::uint64_t ts) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ts), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    int err = errno;
    throw std::system_error(err, std::generic_category(), "set modification time of " + path);
  }
}

}  // namespace

unsigned threads_for(unsigned threads) { return threads > 0 ? threads : par::worker_count(); }

unsigned cache_helpers(long long cache_size, unsigned threads) {
  // Helper threads pay off from a few thousand lines on.
  return static_cast<unsigned>(std::min<long long>(cache_size / (256 * 1024), threads));
}

Diff match(const std::string& dir, Files& files, const CacheIndex* cache, std::string cache_path, unsigned threads,
           bool look_only) {
  constexpr std::uint32_t k_none = CacheIndex::k_none;

  // The files the cache knows, in the order of their lines.
  std::vector<std::pair<std::size_t, const Meta*>> known;
  std::vector<char> is_known(files.size(), 0);
  std::vector<std::uint32_t> gone_lines;
  if (cache) {
    std::vector<std::uint32_t> line_of(files.size());
    par::parallel_for(files.size(), threads, 2048, [&](std::size_t begin, std::size_t end) {
      // The lookups run as a pipeline: a file's slot is loaded AHEAD turns
      // before its lookup, its line half as many, its key a quarter.
      constexpr std::size_t k_ahead = 16;
      std::array<std::uint64_t, k_ahead> hashes{};
      auto hash_of = [&](std::size_t i) -> std::uint64_t& { return hashes[i % k_ahead]; };
      for (std::size_t i = begin; i < end + k_ahead; ++i) {
        // The file AHEAD turns back gives its place in the ring to file i.
        if (i >= begin + k_ahead) line_of[i - k_ahead] = cache->find(files[i - k_ahead].key, hash_of(i - k_ahead));
        if (i < end) {
          hash_of(i) = key_hash(files[i].key);
          cache->prefetch(hash_of(i), 1);
        }
        if (i >= begin + k_ahead / 2 && i - k_ahead / 2 < end) cache->prefetch(hash_of(i - k_ahead / 2), 2);
        if (i >= begin + 3 * k_ahead / 4 && i - 3 * k_ahead / 4 < end) cache->prefetch(hash_of(i - 3 * k_ahead / 4), 3);
      }
    });
    std::vector<std::uint32_t> claim(cache->lines().size(), k_none);
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (line_of[i] != k_none) claim[line_of[i]] = static_cast<std::uint32_t>(i);
    }
    known.reserve(files.size());
    for (std::uint32_t line = 0; line < claim.size(); ++line) {
      if (claim[line] == k_none) {
        // Only the first line of a key counts: later ones repeat it.
        if (cache->first_of_key(line)) gone_lines.push_back(line);
        continue;
      }
      known.emplace_back(claim[line], &cache->lines()[line].meta);
      is_known[claim[line]] = 1;
    }
  }

  // Known files whose time or size moved, then the files the cache does
  // not know, are hashed.
  std::vector<std::size_t> to_hash;
  for (const auto& [i, meta] : known) {
    if (files[i].now != meta->len_ts && !files[i].hashed) to_hash.push_back(i);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!is_known[i] && !files[i].hashed) to_hash.push_back(i);
  }
  std::vector<std::exception_ptr> hash_error(to_hash.size());
  par::parallel_for(to_hash.size(), threads, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t at = begin; at < end; ++at) {
      Listed& file = files[to_hash[at]];
      try {
        file.set_hash(hash_file(fsio::join(dir, file.key)));
      } catch (...) {
        hash_error[at] = std::current_exception();
      }
    }
  });
  // Failures are rare: a table by file only when there is one.
  std::vector<std::exception_ptr> error_of;
  for (std::size_t at = 0; at < to_hash.size(); ++at) {
    if (!hash_error[at]) continue;
    error_of.resize(files.size());
    error_of[to_hash[at]] = hash_error[at];
  }
  auto check = [&](std::size_t i) {
    if (!error_of.empty() && error_of[i]) std::rethrow_exception(error_of[i]);
  };

  Diff out;
  out.path = std::move(cache_path);
  out.gone.reserve(gone_lines.size());
  for (std::uint32_t line : gone_lines)
    out.gone.emplace_back(out.own(cache->lines()[line].key), cache->lines()[line].meta);
  out.unchanged.reserve(known.size());
  for (const auto& [i, meta] : known) {
    Listed& file = files[i];
    if (file.now == meta->len_ts) {
      out.unchanged.emplace_back(file.key, *meta);
      continue;
    }
    check(i);
    if (file.hash() == meta->hash) {
      if (!look_only) set_mtime(fsio::join(dir, file.key), meta->len_ts.ts);
      out.unchanged.emplace_back(file.key, Meta{{meta->len_ts.ts, file.now.len}, meta->hash});
    } else {
      out.changed.emplace_back(file.key, Meta{file.now, file.hash()});
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (is_known[i]) continue;
    check(i);
    out.changed.emplace_back(files[i].key, Meta{files[i].now, files[i].hash()});
  }
  return out;
}

}  // namespace yarra::change
