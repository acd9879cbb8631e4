#include <fcntl.h>
#include <sys/stat.h>
#include <utf8.h>

#include <atomic>
#include <system_error>

#include "change/change.h"
#include "change/match.h"
#include "codec/utf8.h"

namespace yarra::change {

std::vector<Listed> list_files(const std::string& dir, const walk::Filter& filter, unsigned threads, bool hash_now, bool& repeats) {
  walk::Options opt{filter, threads};
  std::vector<std::vector<Listed>> found(walk::worker_count(opt));
  std::atomic<bool> replaced{false};
  walk::walk(dir, opt, [&](const walk::Found& f) {
    if (f.entry.type != walk::Type::File) return;
    struct stat st {};
    if (::fstatat(f.dir_fd, f.name, &st, 0) != 0) return;
    // A time before 1970 has no whole-second count to record.
    if (st.st_mtim.tv_sec < 0) return;
    const std::string& rel = f.entry.rel;
    Listed file;
    file.now = {static_cast<std::uint64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_size)};
    if (codec::is_utf8(rel)) {
      file.key = rel;
      if (hash_now) {
        try {
          file.set_hash(hash_file_at(f.dir_fd, f.name, dir, rel));
        } catch (const std::system_error&) {
          // Left for the comparison, which reports it in its order.
        }
      }
    } else {
      file.key = utf8::replace_invalid(rel);
      replaced.store(true, std::memory_order_relaxed);
    }
    found[f.worker].push_back(std::move(file));
  });

  repeats = replaced.load();
  std::size_t total = 0;
  for (const auto& li : found) total += li.size();
  std::vector<Listed> out;
  out.reserve(total);
  for (auto& li : found) std::move(li.begin(), li.end(), std::back_inserter(out));
  return out;
}

Scan Scan::create(const std::string& dir, const walk::Filter& filter, unsigned threads) {
  bool repeats = false;
  auto files = list_files(dir, filter, threads, false, repeats);
  Scan scan{dir, {}, threads};
  scan.map.reserve(files.size());
  for (auto& file : files) scan.map.insert_or_assign(std::move(file.key), file.now);
  return scan;
}

}  // namespace yarra::change
