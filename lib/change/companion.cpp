#include "lib/change/companion.h"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "lib/change/cache.h"
#include "lib/codec/utf8.h"
#include "lib/fsio/fsio.h"
#include "lib/fsio/regular.h"

namespace yarra::change::companion {
namespace {

constexpr char k_magic[8] = {'y', 'a', 'r', 'r', 'a', 'i', 'x', '1'};

// What tells one text file from another, or from itself before a change:
// a write moves the change time, a replacement the inode as well.
struct Stamp {
  std::uint64_t size, mtime_s, mtime_ns, ctime_s, ctime_ns, ino, dev;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

Stamp stamp_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_size),         static_cast<std::uint64_t>(st.st_mtim.tv_sec),
          static_cast<std::uint64_t>(st.st_mtim.tv_nsec), static_cast<std::uint64_t>(st.st_ctim.tv_sec),
          static_cast<std::uint64_t>(st.st_ctim.tv_nsec), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_dev)};
}

struct Header {
  char magic[8];
  Stamp text;
  std::uint64_t lines;
  std::uint64_t key_bytes;
  std::uint64_t sorted;
  std::uint64_t check;  // XXH3-64 of what follows the header
};

struct Record {
  std::uint32_t key_at;  // in the block of keys after the records
  std::uint32_t key_size;
  std::uint64_t ts, len, hash_low, hash_high;
};
static_assert(sizeof(Header) == 96 && sizeof(Record) == 40);

// Whether the text reader gives `key` back as it is: a key it would skip,
// cut or stop at leaves the text to be parsed.
bool round_trips(std::string_view key) {
  return !key.empty() && !skips_line_start(key[0]) && key.find('\n') == std::string_view::npos && codec::is_utf8(key);
}

// The `size` bytes at offset `at` of the file.
bool read_at(int fd, char* out, std::size_t size, std::size_t at) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// A companion holds inode numbers and times of this machine: a project
// that keeps its records in git would otherwise commit several megabytes
// of it with every run, of no use to any other clone. A .gitignore the
// user already has there is left as it is.
void keep_out_of_git(const std::string& companion_path) {
  const std::string ignore = companion_path.substr(0, companion_path.find_last_of('/') + 1) + ".gitignore";
  fsio::Fd fd(::open(ignore.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) return;
  constexpr std::string_view k_rules =
      "# yarra's indexes of its caches, valid only on the machine that wrote them\n*.idx\n";
  if (::write(fd.get(), k_rules.data(), k_rules.size()) != static_cast<ssize_t>(k_rules.size()))
    ::unlink(ignore.c_str());
}

}  // namespace

std::string path_for(const std::string& cache_path) { return cache_path + ".idx"; }

void save(const std::string& cache_path, std::size_t text_size,
          const std::vector<std::pair<std::string_view, const Meta*>>& lines) {
  const std::string path = path_for(cache_path);
  struct stat text {};
  bool ok = std::endian::native == std::endian::little && ::stat(cache_path.c_str(), &text) == 0 &&
            static_cast<std::size_t>(text.st_size) == text_size;
  std::size_t key_bytes = 0;
  for (const auto& [key, meta] : lines) {
    ok = ok && round_trips(key);
    key_bytes += key.size();
  }
  if (!ok || key_bytes > UINT32_MAX) {
    ::unlink(path.c_str());
    return;
  }
  std::string out(sizeof(Header) + lines.size() * sizeof(Record) + key_bytes, '\0');
  Header head{};
  std::memcpy(head.magic, k_magic, sizeof k_magic);
  head.text = stamp_of(text);
  head.lines = lines.size();
  head.key_bytes = key_bytes;
  head.sorted = 1;
  char* record = out.data() + sizeof(Header);
  char* keys = record + lines.size() * sizeof(Record);
  std::uint32_t at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& [key, meta] = lines[i];
    if (i > 0 && !(lines[i - 1].first < key)) head.sorted = 0;
    const Record r{at,
                   static_cast<std::uint32_t>(key.size()),
                   meta->len_ts.ts,
                   meta->len_ts.len,
                   static_cast<std::uint64_t>(meta->hash),
                   static_cast<std::uint64_t>(meta->hash >> 64)};
    std::memcpy(record + i * sizeof(Record), &r, sizeof r);
    std::memcpy(keys + at, key.data(), key.size());
    at += static_cast<std::uint32_t>(key.size());
  }
  head.check = XXH3_64bits(out.data() + sizeof(Header), out.size() - sizeof(Header));
  std::memcpy(out.data(), &head, sizeof head);
  try {
    fsio::replace_file(path, out, false);
    keep_out_of_git(path);
  } catch (const std::system_error&) {
    // Without it the next run parses the text, as an older one would.
    ::unlink(path.c_str());
  }
}

bool load(const std::string& cache_path, const struct stat& text, std::unique_ptr<char[]>& bytes,
          std::vector<CacheLine>& lines, bool& sorted) {
  if constexpr (std::endian::native != std::endian::little) return false;
  const std::string path = path_for(cache_path);
  struct stat st {};
  int raw = -1;
  try {
    raw = fsio::open_regular_if_present(AT_FDCWD, path.c_str(), path, &st);
  } catch (const std::system_error&) {
    return false;
  }
  if (raw < 0) return false;
  fsio::Fd fd(raw);
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size < sizeof(Header)) return false;
  Header head;
  if (!read_at(fd.get(), reinterpret_cast<char*>(&head), sizeof head, 0)) return false;
  if (std::memcmp(head.magic, k_magic, sizeof k_magic) != 0 || !(head.text == stamp_of(text))) return false;
  if (head.lines > size / sizeof(Record) || head.key_bytes > size ||
      size != sizeof(Header) + head.lines * sizeof(Record) + head.key_bytes || head.sorted > 1)
    return false;

  // The records pass through a small buffer on their way into the lines:
  // only the keys stay, which the lines view.
  auto keys = std::make_unique_for_overwrite<char[]>(head.key_bytes + 1);
  std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> check(XXH3_createState(), &XXH3_freeState);
  if (!check || XXH3_64bits_reset(check.get()) != XXH_OK) return false;
  constexpr std::size_t k_chunk = 1024;
  auto chunk = std::make_unique_for_overwrite<char[]>(k_chunk * sizeof(Record));
  std::vector<CacheLine> out;
  out.reserve(head.lines);
  std::size_t at = sizeof(Header);
  for (std::size_t first = 0; first < head.lines; first += k_chunk) {
    const std::size_t count = std::min<std::size_t>(k_chunk, head.lines - first);
    if (!read_at(fd.get(), chunk.get(), count * sizeof(Record), at)) return false;
    XXH3_64bits_update(check.get(), chunk.get(), count * sizeof(Record));
    at += count * sizeof(Record);
    for (std::size_t i = 0; i < count; ++i) {
      Record r;
      std::memcpy(&r, chunk.get() + i * sizeof(Record), sizeof r);
      if (std::uint64_t{r.key_at} + r.key_size > head.key_bytes) return false;
      out.push_back({std::string_view(keys.get() + r.key_at, r.key_size),
                     Meta{{r.ts, r.len}, (static_cast<u128>(r.hash_high) << 64) | r.hash_low}});
    }
  }
  if (!read_at(fd.get(), keys.get(), head.key_bytes, at)) return false;
  XXH3_64bits_update(check.get(), keys.get(), head.key_bytes);
  // Nothing past the size the file had when it was opened.
  char more;
  if (::pread(fd.get(), &more, 1, static_cast<off_t>(size)) != 0 || XXH3_64bits_digest(check.get()) != head.check)
    return false;
  bytes = std::move(keys);
  lines = std::move(out);
  sorted = head.sorted == 1;
  return true;
}

}  // namespace yarra::change::companion
