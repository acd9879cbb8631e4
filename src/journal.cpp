#include "src/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "lib/change/cache_index.h"
#include "lib/codec/base64.h"
#include "lib/langs/lang.h"

namespace yarra {
namespace {

std::string journal_path(const std::string& workdir) { return fsio::join(workdir, ".yarran/journal"); }

using fsio::fail;

struct Entry {
  Written written;
  SourceRecord record;
};

template <class Int>
bool parse_number(std::string_view txt, Int& out, int base = 10) {
  auto [end, ec] = std::from_chars(txt.data(), txt.data() + txt.size(), out, base);
  return ec == std::errc{} && end == txt.data() + txt.size();
}

// lang, rel, mtime, size, hash high, hash low, from, text key: paths and
// keys in base64url, so that no byte of theirs can break a line.
void format_entry(std::string& out, const Written& w, const SourceRecord& record) {
  fmt::format_to(std::back_inserter(out), "{}\t{}\t{}\t{}\t{:x}\t{:x}\t{}\t{}\n", w.lang,
                 codec::base64url_encode(w.rel), w.meta.len_ts.ts, w.meta.len_ts.len,
                 static_cast<std::uint64_t>(w.meta.hash >> 64), static_cast<std::uint64_t>(w.meta.hash), record.from,
                 codec::base64url_encode(record.txt_key));
}

std::optional<Entry> parse_entry(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
    if (tab == std::string_view::npos) break;
    at = tab + 1;
  }
  if (fields.size() != 8) return std::nullopt;
  Entry e;
  std::uint64_t high = 0, low = 0;
  auto rel = codec::base64url_decode(fields[1]);
  auto key = codec::base64url_decode(fields[7]);
  if (!rel || !key || !parse_number(fields[0], e.written.lang) || !parse_number(fields[2], e.written.meta.len_ts.ts) ||
      !parse_number(fields[3], e.written.meta.len_ts.len) || !parse_number(fields[4], high, 16) ||
      !parse_number(fields[5], low, 16) || !parse_number(fields[6], e.record.from) ||
      e.written.lang >= langs::k_lang_li.size() || rel->empty()) {
    return std::nullopt;
  }
  e.written.rel = std::move(*rel);
  e.written.meta.hash = (static_cast<change::u128>(high) << 64) | low;
  e.record.txt_key = std::move(*key);
  return e;
}

// The cache of one language with the journal's files put in as known.
void fold_into_cache(const std::string& cache_path, const std::map<std::string, change::Meta>& written) {
  change::Diff diff;
  diff.path = cache_path;
  struct stat st {};
  if (::stat(cache_path.c_str(), &st) == 0) {
    auto cache = change::CacheIndex::read(cache_path, 0);
    for (std::uint32_t line = 0; line < cache.lines().size(); ++line) {
      const auto& l = cache.lines()[line];
      if (!cache.first_of_key(line) || written.contains(std::string(l.key))) continue;
      diff.unchanged.emplace_back(diff.own(l.key), l.meta);
    }
  }
  for (const auto& [rel, meta] : written) diff.unchanged.emplace_back(rel, meta);
  diff.save();
}

}  // namespace

Journal::Journal(const std::string& workdir)
    : path_(journal_path(workdir)), fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666)) {
  if (fd_.get() < 0) fail(errno, "open", path_);
}

void Journal::add(const Written& written, const SourceRecord& record) { format_entry(held_, written, record); }

void Journal::flush() {
  if (held_.empty()) return;
  // Cleared first: after a failed write the next flush starts afresh
  // rather than appending the same lines twice.
  const std::string lines = std::move(held_);
  held_.clear();
  fsio::write_all(fd_.get(), lines, path_);
}

void Journal::remove() {
  if (fd_.get() < 0) return;
  ::close(fd_.release());
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) fail(errno, "remove", path_);
}

bool fold_journal_into(const std::string& workdir, const std::string& records_dir) {
  const std::string path = journal_path(workdir);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::string txt = fsio::read_file(path);

  std::map<std::uint32_t, std::map<std::string, change::Meta>> by_lang;
  std::vector<Entry> entries;
  std::string_view rest = txt;
  // Only whole lines count: the last one may have been cut by the kill.
  for (std::size_t lf; (lf = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(lf + 1)) {
    if (auto entry = parse_entry(rest.substr(0, lf))) {
      by_lang[entry->written.lang][entry->written.rel] = entry->written.meta;
      entries.push_back(std::move(*entry));
    }
  }
  for (const auto& [lang, written] : by_lang) {
    fold_into_cache(fsio::join(records_dir, fmt::format("hash/lang/{}.yml", langs::k_lang_li[lang])), written);
  }
  if (!entries.empty()) {
    SourceMap src = SourceMap::load(fsio::join(records_dir, "src.yml"));
    for (const auto& e : entries) src.map()[e.written.rel][e.written.lang] = e.record;
    fsio::replace_file(src.path, src.dump(), false);
  }
  return true;
}

void fold_journal(const std::string& workdir) {
  if (!fold_journal_into(workdir, fsio::join(workdir, ".yarran"))) return;
  const std::string path = journal_path(workdir);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail(errno, "remove", path);
}

void remove_stale_temporaries(const std::string& workdir) {
  const std::string yarran = fsio::join(workdir, ".yarran");
  for (const std::string& dir : {yarran, fsio::join(yarran, "hash"), fsio::join(yarran, "hash/lang")}) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(d)) {
      // NAME.tmp.PID.N, made by a process that is gone.
      std::string_view name = entry->d_name;
      auto at = name.find(".tmp.");
      if (at == std::string_view::npos || at == 0) continue;
      std::string_view tail = name.substr(at + 5);
      auto dot = tail.find('.');
      int pid = 0;
      unsigned n = 0;
      if (dot == std::string_view::npos || !parse_number(tail.substr(0, dot), pid) ||
          !parse_number(tail.substr(dot + 1), n) || pid <= 0) {
        continue;
      }
      if (::kill(pid, 0) != 0 && errno == ESRCH) stale.emplace_back(name);
    }
    ::closedir(d);
    for (const auto& name : stale) ::unlink(fsio::join(dir, name).c_str());
  }
}

}  // namespace yarra
