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
  // What the cache says of each file.
  enum : char { k_new = 0, k_moved = 1, k_same = 2 };
  std::vector<char> state(files.size(), k_new);

  // Per cache line, the file with its key and that file's view of it:
  // filled by the lookups, which meet the files in walk order, so that what
  // follows reads both in line order instead of the files at random.
  std::vector<std::uint32_t> claim;
  std::vector<std::string_view> key_of;
  std::vector<std::uint32_t> known_lines;  // the lines of known files, in order
  std::vector<std::uint32_t> gone_lines;
  if (cache) {
    const auto& lines = cache->lines();
    claim.assign(lines.size(), k_none);
    key_of.resize(lines.size());
    // A key is on one file only, so no two lookups claim the same line.
    auto claim_line = [&](std::size_t i, std::uint32_t line) {
      claim[line] = static_cast<std::uint32_t>(i);
      key_of[line] = files[i].key;
      state[i] = files[i].now == lines[line].meta.len_ts ? k_same : k_moved;
    };
    // The walk gives each folder's files in name order, and a sorted cache
    // has them in a row: most are found on the line after the last.
    auto look_up_in_order = [&](std::size_t begin, std::size_t end) {
      std::uint32_t near = 0;
      for (std::size_t i = begin; i < end; ++i) {
        const std::uint32_t line = cache->find_near(files[i].key, near);
        if (line == k_none) continue;
        claim_line(i, line);
        near = line + 1;
      }
    };
    auto look_up_hashed = [&](std::size_t begin, std::size_t end) {
      // The lookups run as a pipeline: a file's slot is loaded AHEAD turns
      // before its lookup, its line half as many, its key a quarter.
      constexpr std::size_t k_ahead = 16;
      std::array<std::uint64_t, k_ahead> hashes{};
      auto hash_of = [&](std::size_t i) -> std::uint64_t& { return hashes[i % k_ahead]; };
      auto look_up = [&](std::size_t i) {
        const std::uint32_t line = cache->find(files[i].key, hash_of(i));
        if (line != k_none) claim_line(i, line);
      };
      for (std::size_t i = begin; i < end + k_ahead; ++i) {
        // The file AHEAD turns back gives its place in the ring to file i.
        if (i >= begin + k_ahead) look_up(i - k_ahead);
        if (i < end) {
          hash_of(i) = key_hash(files[i].key);
          cache->prefetch(hash_of(i), 1);
        }
        if (i >= begin + k_ahead / 2 && i - k_ahead / 2 < end) cache->prefetch(hash_of(i - k_ahead / 2), 2);
        if (i >= begin + 3 * k_ahead / 4 && i - 3 * k_ahead / 4 < end) cache->prefetch(hash_of(i - 3 * k_ahead / 4), 3);
      }
    };
    if (cache->sorted()) {
      par::parallel_for(files.size(), threads, 2048, look_up_in_order);
    } else {
      par::parallel_for(files.size(), threads, 2048, look_up_hashed);
    }
    known_lines.reserve(files.size());
    for (std::uint32_t line = 0; line < claim.size(); ++line) {
      if (claim[line] != k_none) {
        known_lines.push_back(line);
      } else if (cache->first_of_key(line)) {
        // Only the first line of a key counts: later ones repeat it.
        gone_lines.push_back(line);
      }
    }
  }

  // Known files whose time or size moved, then the files the cache does
  // not know, are hashed.
  std::vector<std::size_t> to_hash;
  for (std::uint32_t line : known_lines) {
    const std::uint32_t i = claim[line];
    if (state[i] == k_moved && !files[i].hashed) to_hash.push_back(i);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (state[i] == k_new && !files[i].hashed) to_hash.push_back(i);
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
  out.unchanged.reserve(known_lines.size());
  for (std::uint32_t line : known_lines) {
    const Meta& meta = cache->lines()[line].meta;
    const std::uint32_t i = claim[line];
    if (state[i] == k_same) {
      out.unchanged.emplace_back(key_of[line], meta);
      continue;
    }
    check(i);
    const Listed& file = files[i];
    if (file.hash() == meta.hash) {
      if (!look_only) set_mtime(fsio::join(dir, file.key), meta.len_ts.ts);
      out.unchanged.emplace_back(file.key, Meta{{meta.len_ts.ts, file.now.len}, meta.hash});
    } else {
      out.changed.emplace_back(file.key, Meta{file.now, file.hash()});
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (state[i] != k_new) continue;
    check(i);
    out.changed.emplace_back(files[i].key, Meta{files[i].now, files[i].hash()});
  }
  return out;
}

}  // namespace yarra::change
