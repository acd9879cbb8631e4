#include <fcntl.h>
#include <sys/stat.h>
#include <utf8.h>

#include "change/change.h"

namespace yarra::change {

Scan Scan::create(const std::string& dir, const walk::Filter& filter, unsigned threads) {
  walk::Options opt{filter, threads};
  std::vector<std::vector<std::pair<std::string, LenTs>>> found(walk::worker_count(opt));
  walk::walk(dir, opt, [&](const walk::Found& f) {
    if (f.entry.type != walk::Type::File) return;
    struct stat st {};
    if (::fstatat(f.dir_fd, f.name, &st, 0) != 0) return;
    // A time before 1970 has no whole-second count to record.
    if (st.st_mtim.tv_sec < 0) return;
    const std::string& rel = f.entry.rel;
    std::string key = utf8::is_valid(rel.begin(), rel.end()) ? rel : utf8::replace_invalid(rel);
    found[f.worker].emplace_back(std::move(key), LenTs{static_cast<std::uint64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_size)});
  });

  Scan scan{dir, {}, threads};
  std::size_t total = 0;
  for (const auto& li : found) total += li.size();
  scan.map.reserve(total);
  for (auto& li : found) {
    for (auto& [key, len_ts] : li) scan.map.insert_or_assign(std::move(key), len_ts);
  }
  return scan;
}

}  // namespace yarra::change
