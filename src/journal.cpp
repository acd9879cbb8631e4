#include "src/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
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
#include "lib/change/hash.h"
#include "lib/codec/base64.h"
#include "lib/fsio/beneath.h"
#include "lib/langs/lang.h"
#include "src/lang_dirs.h"

namespace yarra {
namespace {

std::string journal_path(const std::string& workdir) { return fsio::join(workdir, ".yarran/journal"); }

using fsio::fail;

struct Entry {
  Written written;
  SourceRecord record;
  bool announced = false;  // about to be written: no time yet
};

// The time of an announced line, which no written file has.
constexpr std::string_view k_no_time = "-";

template <class Int>
bool parse_number(std::string_view txt, Int& out, int base = 10) {
  auto [end, ec] = std::from_chars(txt.data(), txt.data() + txt.size(), out, base);
  return ec == std::errc{} && end == txt.data() + txt.size();
}

// lang, rel, mtime, size, hash high, hash low, from, text key: paths and
// keys in base64url, so that no byte of theirs can break a line.
void format_entry(std::string& out, const Written& w, const SourceRecord& record, bool announced) {
  auto to = std::back_inserter(out);
  fmt::format_to(to, "{}\t{}\t", w.lang, codec::base64url_encode(w.rel));
  if (announced) {
    out += k_no_time;
  } else {
    fmt::format_to(to, "{}", w.meta.len_ts.ts);
  }
  fmt::format_to(to, "\t{}\t{:x}\t{:x}\t{}\t{}\n", w.meta.len_ts.len, static_cast<std::uint64_t>(w.meta.hash >> 64),
                 static_cast<std::uint64_t>(w.meta.hash), record.from, codec::base64url_encode(record.txt_key));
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
  e.announced = fields[2] == k_no_time;
  std::uint64_t high = 0, low = 0;
  auto rel = codec::base64url_decode(fields[1]);
  auto key = codec::base64url_decode(fields[7]);
  if (!rel || !key || !parse_number(fields[0], e.written.lang) ||
      !(e.announced || parse_number(fields[2], e.written.meta.len_ts.ts)) ||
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

bool same_text(const change::Meta& a, const change::Meta& b) {
  return a.len_ts.len == b.len_ts.len && a.hash == b.hash;
}

// What the journal says of one translation file.
struct FileLines {
  std::optional<Entry> last;            // its last journaled line
  std::vector<change::Meta> journaled;  // the texts of all of them
  std::vector<Entry> announced;         // texts announced, never journaled
};

// The announced line whose text the file at `path` holds, with the
// file's time and size, if one does. A file that differs, is gone, is not
// a regular file or cannot be read is not the stream's.
std::optional<Entry> announced_on_disk(const std::string& path, const std::vector<Entry>& announced) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (std::none_of(announced.begin(), announced.end(),
                   [&](const Entry& e) { return e.written.meta.len_ts.len == size; }))
    return std::nullopt;
  change::Meta meta;
  try {
    const std::string txt = fsio::read_file(path);
    meta = {{static_cast<std::uint64_t>(st.st_mtim.tv_sec), txt.size()}, change::hash_bytes(txt)};
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  for (const Entry& e : announced) {
    if (!same_text(e.written.meta, meta)) continue;
    Entry found = e;
    found.written.meta = meta;
    found.announced = false;
    return found;
  }
  return std::nullopt;
}

// Each file's line to fold: its last journaled one, unless the file holds
// a text announced and never journaled (a write the kill left
// unjournaled, later than any journaled one). Only the files with such
// announcements are read, a batch or so.
std::vector<Entry> resolve(const std::string& workdir,
                           std::map<std::pair<std::uint32_t, std::string>, FileLines>& files) {
  std::optional<LangDirs> dirs;
  std::vector<Entry> out;
  for (auto& [file, lines] : files) {
    std::erase_if(lines.announced, [&](const Entry& a) {
      return std::any_of(lines.journaled.begin(), lines.journaled.end(),
                         [&](const change::Meta& j) { return same_text(a.written.meta, j); });
    });
    if (!lines.announced.empty() && fsio::can_write_beneath(file.second)) {
      if (!dirs) dirs = LangDirs::load(workdir);
      const std::string path = fsio::join(workdir, fsio::join(dirs->folder(file.first), file.second));
      if (auto found = announced_on_disk(path, lines.announced)) lines.last = std::move(found);
    }
    if (lines.last) out.push_back(std::move(*lines.last));
  }
  return out;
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

void Journal::add(const Written& written, const SourceRecord& record) { format_entry(held_, written, record, false); }

void Journal::flush() {
  if (held_.empty()) return;
  // Cleared first: after a failed write the next flush starts afresh
  // rather than appending the same lines twice.
  const std::string lines = std::move(held_);
  held_.clear();
  append(lines);
}

void Journal::announce(std::string& lines, const Written& about, const SourceRecord& record) {
  format_entry(lines, about, record, true);
}

void Journal::append(std::string_view lines) {
  if (lines.empty()) return;
  // One write as far as the system takes it, and no other thread's lines
  // in between.
  std::lock_guard lock(writing_);
  if (const int err = fsio::try_write_all(fd_.get(), lines)) fail(err, "write", path_);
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

  std::map<std::pair<std::uint32_t, std::string>, FileLines> files;
  std::string_view rest = txt;
  // Only whole lines count: the last one may have been cut by the kill.
  for (std::size_t lf; (lf = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(lf + 1)) {
    auto entry = parse_entry(rest.substr(0, lf));
    if (!entry) continue;
    FileLines& lines = files[{entry->written.lang, entry->written.rel}];
    if (entry->announced) {
      lines.announced.push_back(std::move(*entry));
    } else {
      lines.journaled.push_back(entry->written.meta);
      lines.last = std::move(*entry);
    }
  }
  const std::vector<Entry> entries = resolve(workdir, files);
  std::map<std::uint32_t, std::map<std::string, change::Meta>> by_lang;
  for (const Entry& e : entries) by_lang[e.written.lang][e.written.rel] = e.written.meta;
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
