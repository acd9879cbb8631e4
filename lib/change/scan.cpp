#include "lib/change/scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>

#include "lib/change/cache.h"
#include "lib/change/cache_index.h"
#include "lib/change/hash.h"
#include "lib/change/match.h"
#include "lib/codec/quote.h"
#include "lib/codec/utf8.h"
#include "lib/codec/word.h"
#include "lib/fsio/fsio.h"
#include "lib/fsio/warn.h"

namespace yarra::change {
namespace {

// What keeps a path from having a cache line that reads back as its own.
// Such a file would be new on every run. The folder's part of a path is
// looked at once for all its files.
struct Unrecordable {
  bool not_utf8 = false;
  bool line_feed = false;
  bool bad_start = false;  // the cache reader skips lines that begin so (comments, merge markers)

  static Unrecordable of(std::string_view part, bool starts_path) {
    Unrecordable out;
    if (!plain_ascii(part)) {
      out.not_utf8 = !codec::is_utf8(part);
      out.line_feed = part.find('\n') != std::string_view::npos;
    }
    out.bad_start = starts_path && !part.empty() && skips_line_start(part[0]);
    return out;
  }

  // ASCII without a line feed, as the names of nearly every tree are:
  // eight bytes at a time, in one pass.
  static bool plain_ascii(std::string_view part) {
    auto plain = [&](std::size_t at) {
      const std::uint64_t word = codec::load_word(part.data() + at);
      return ((word | codec::zero_bytes(word ^ codec::all_bytes('\n'))) & codec::all_bytes(0x80)) == 0;
    };
    if (part.size() < 8) {
      for (const char ch : part) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || c == '\n') return false;
      }
      return true;
    }
    // The last word may overlap the one before it.
    for (std::size_t at = 0; at + 8 < part.size(); at += 8) {
      if (!plain(at)) return false;
    }
    return plain(part.size() - 8);
  }

  // Why a path of the two parts cannot be recorded, or nothing.
  friend const char* why(const Unrecordable& folder, const Unrecordable& name) {
    if (folder.not_utf8 || name.not_utf8) return "its name is not valid UTF-8";
    if (folder.line_feed || name.line_feed) return "its name holds a line feed, which the change cache cannot record";
    if (folder.bad_start || name.bad_start) {
      return "a name that begins with \"#\", \"<\" or \">\" is not recorded in the change cache";
    }
    return nullptr;
  }
};

// What the walk of one tree ran into, from several threads at once.
class Troubles {
 public:
  explicit Troubles(const std::string& dir) : dir_(dir) {}

  void left_out(std::string_view rel, const char* why) {
    std::lock_guard lock(mu_);
    warnings_.emplace_back(rel, why);
  }
  void failed(std::string_view rel, int err, const char* what) {
    std::lock_guard lock(mu_);
    failures_.push_back({std::string(rel), err, what});
  }
  void report(const walk::Problem& p) {
    if (p.err == ENAMETOOLONG) {
      left_out(p.rel, "the path is longer than the system allows");
    } else {
      failed(p.rel, p.err, "read directory");
    }
  }

  // Warns once per file left out, then fails for the first file or
  // directory that could not be read: its files would look deleted.
  void finish() {
    std::sort(warnings_.begin(), warnings_.end());
    for (const auto& [rel, why] : warnings_) {
      fsio::warn("warning: leaving out " + codec::quote(fsio::join(dir_, rel)) + ": " + why + "\n");
    }
    if (failures_.empty()) return;
    const auto& first = *std::min_element(failures_.begin(), failures_.end(),
                                          [](const Failure& a, const Failure& b) { return a.rel < b.rel; });
    std::string path = first.rel.empty() ? dir_ : fsio::join(dir_, first.rel);
    throw std::system_error(first.err, std::generic_category(), std::string(first.what) + " " + path);
  }

 private:
  struct Failure {
    std::string rel;
    int err;
    const char* what;
  };
  const std::string& dir_;
  std::mutex mu_;
  std::vector<std::pair<std::string, const char*>> warnings_;
  std::vector<Failure> failures_;
};

}  // namespace

void Files::add_block() { blocks_.emplace_back(static_cast<Listed*>(::operator new(k_block * sizeof(Listed)))); }

Files Files::merge(std::vector<Files>& parts) {
  Files out;
  for (Files& part : parts) {
    const std::size_t whole = part.size_ / k_block;
    for (std::size_t b = 0; b < whole; ++b) out.blocks_.push_back(std::move(part.blocks_[b]));
    out.size_ += whole * k_block;
  }
  for (Files& part : parts) {
    for (std::size_t i = part.size_ / k_block * k_block; i < part.size_; ++i) out.push_back(part[i]);
    part = Files();
  }
  return out;
}

Files list_files(const std::string& dir, const walk::Filter& filter, unsigned threads, bool hash_now,
                 std::vector<std::shared_ptr<Keys>>& keys, const walk::Snapshot* since) {
  Troubles troubles(dir);
  walk::Options opt{filter, threads, [&](const walk::Problem& p) { troubles.report(p); }, since};
  // Each worker's list on cache lines of its own: neighbouring lists
  // would otherwise pass one line back and forth with every file added.
  struct alignas(64) Mine {
    Files files;
    std::shared_ptr<Keys> keys;
    Unrecordable folder;  // of the folder whose entries come now
  };
  std::vector<Mine> found(walk::worker_count(opt));
  walk::walk(dir, opt, [&](const walk::Found& f) {
    Mine& mine = found[f.worker];
    const std::string& rel = f.entry.rel;
    if (f.first) mine.folder = Unrecordable::of(std::string_view(rel).substr(0, f.folder_len), true);
    if (f.entry.type != walk::Type::File) return;
    const auto name = Unrecordable::of(std::string_view(rel).substr(f.folder_len), f.folder_len == 0);
    if (const char* reason = why(mine.folder, name)) return troubles.left_out(rel, reason);
    // Filled by the call: zeroing it first showed in the profile.
    struct stat st;
    if (::fstatat(f.dir_fd, f.name, &st, 0) != 0) {
      if (errno != ENOENT) troubles.failed(rel, errno, "stat");
      return;
    }
    // A time before 1970 has no whole-second count to record.
    if (st.st_mtim.tv_sec < 0) return;
    if (!mine.keys) mine.keys = std::make_shared<Keys>();
    // Made in its place: a copy showed in the profile.
    Listed& file = mine.files.emplace_back();
    file.key = mine.keys->add(rel);
    file.now = {static_cast<std::uint64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_size)};
    if (hash_now) {
      try {
        file.set_hash(hash_file_at(f.dir_fd, f.name, dir, rel));
      } catch (const std::system_error&) {
        // Left for the comparison, which reports it in its order.
      }
    }
  });
  troubles.finish();
  std::vector<Files> parts;
  parts.reserve(found.size());
  for (Mine& mine : found) {
    parts.push_back(std::move(mine.files));
    if (mine.keys) keys.push_back(std::move(mine.keys));
  }
  return Files::merge(parts);
}

Scan Scan::create(const std::string& dir, const walk::Filter& filter, unsigned threads) {
  Scan scan{dir, {}, threads, {}};
  Files files;
  std::vector<std::shared_ptr<Keys>> keys;
  try {
    files = list_files(dir, filter, threads, false, keys);
  } catch (const std::system_error&) {
    scan.failure = std::current_exception();
    return scan;
  }
  scan.map.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) scan.map.emplace(files[i].key, files[i].now);
  return scan;
}

Diff Scan::diff(const std::string& cache_path) const {
  if (failure) std::rethrow_exception(failure);
  const unsigned cores = threads_for(threads);
  std::optional<CacheIndex> cache;
  if (struct stat st{}; ::stat(cache_path.c_str(), &st) == 0)
    cache = CacheIndex::read(cache_path, cache_helpers(st.st_size, cores));
  // The Diff may outlive this scan: its paths are copies.
  auto keys = std::make_shared<Keys>();
  Files files;
  for (const auto& [key, len_ts] : map) {
    Listed file;
    file.key = keys->add(key);
    file.now = len_ts;
    files.push_back(file);
  }
  Diff diff = match(dir, files, cache ? &*cache : nullptr, cache_path, cores);
  diff.storage.push_back(std::move(keys));
  return diff;
}

}  // namespace yarra::change
