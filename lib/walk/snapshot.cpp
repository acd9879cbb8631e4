/*
 * Turns what a walk noted into one string of bytes, and such a string back into an index of
 * folders. take() runs the walk, encodes its recording and parses the result; load() parses the
 * bytes of a file. Both thus end in parse(), the one place that fills the index and checks what
 * Entries later reads unchecked. The layout is the magic, eight bytes of checksum, then a body of
 * key, fingerprint and folders, so encode() and parse() must change together.
 */
#include "lib/walk/snapshot.h"

#include <string.h>
#include <time.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "lib/codec/varint.h"
#include "lib/fsio/fsio.h"
#include "lib/walk/record.h"

namespace yarra::walk {
namespace {

// A new layout gets a new number: older snapshots are then passed over.
constexpr std::string_view k_magic = "yarra-dirs 1\n";
constexpr std::size_t k_sum_bytes = 8;

enum Flag : unsigned char { k_clean = 1, k_has_ignore = 2, k_has_gitignore = 4 };

std::uint64_t checksum(std::string_view body) { return XXH3_64bits(body.data(), body.size()); }

// Lowest byte first whatever the machine's own order: 0x0102 goes out as 02 01 and six zero bytes.
// parse() puts the sum together the same way.
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
}

std::int64_t clock_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// The snapshot's bytes from what the walk noted: folders sorted by path,
// so that the root comes first and every folder before its subfolders.
std::string encode(std::string_view key, Recording& rec) {
  std::vector<Seen> all;
  for (auto& part : rec.seen) std::move(part.folders.begin(), part.folders.end(), std::back_inserter(all));
  std::sort(all.begin(), all.end(), [](const Seen& a, const Seen& b) { return a.rel < b.rel; });
  // Folder numbers in the bytes start at 1, leaving 0 for a directory without a record of its own.
  // With "", "docs" and "docs/deep" recorded, "docs" gives 2. The search relies on the sort above.
  auto index_of = [&all](const std::string& rel) -> std::uint64_t {
    auto it =
        std::lower_bound(all.begin(), all.end(), rel, [](const Seen& s, const std::string& r) { return s.rel < r; });
    return it != all.end() && it->rel == rel ? static_cast<std::uint64_t>(it - all.begin()) + 1 : 0;
  };

  std::string body;
  codec::put_varint(body, key.size());
  body += key;
  codec::put_varint(body, rec.fingerprint);
  codec::put_varint(body, all.size());
  std::string child;
  for (const Seen& s : all) {
    const Snapshot::Folder& f = s.folder;
    // Times before 1970 are negative; the cast to unsigned keeps their bits, and parse() casts
    // them back.
    for (std::uint64_t v : {f.stamp.dev, f.stamp.ino, static_cast<std::uint64_t>(f.stamp.mtime_ns),
                            static_cast<std::uint64_t>(f.stamp.ctime_ns), f.ignore_hash}) {
      codec::put_varint(body, v);
    }
    body += static_cast<char>((f.clean ? k_clean : 0) | (f.has_ignore ? k_has_ignore : 0) |
                              (f.has_gitignore ? k_has_gitignore : 0));
    codec::put_varint(body, f.count);
    // `kept` is a run of type byte, name and NUL, so "a.md" takes six bytes: its four and the two
    // added to `at`.
    for (std::size_t at = 0; at < s.kept.size();) {
      const auto type = static_cast<Type>(s.kept[at]);
      const std::string_view name(s.kept.c_str() + at + 1);
      body += static_cast<char>(type);
      if (type == Type::Dir) {
        child.assign(s.rel).append(s.rel.empty() ? "" : "/").append(name);
        codec::put_varint(body, index_of(child));
      }
      codec::put_varint(body, name.size());
      body.append(name).push_back('\0');
      at += name.size() + 2;
    }
  }
  std::string out(k_magic);
  out.reserve(out.size() + k_sum_bytes + body.size());
  put_u64(out, checksum(body));
  out += body;
  return out;
}

// a < b, bytes compared as unsigned as strcmp does. Neighbouring names
// mostly differ in their first bytes: no call for them.
bool sorts_before(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  // With one name the start of the other, the shorter comes first: "doc" before "docs".
  return a.size() < b.size();
}

}  // namespace

bool Snapshot::parse(std::string_view key, std::string* why) {
  auto fail = [why](const char* what) {
    if (why) *why = what;
    return false;
  };
  std::string_view in = bytes_;
  if (!in.starts_with(k_magic)) return fail("not a folder snapshot of this version");
  in.remove_prefix(k_magic.size());
  // Folder::at and Folder::count are 32 bits wide, so bytes beyond that range are refused before
  // any offset is cut down to fit.
  if (in.size() < k_sum_bytes || bytes_.size() > 0xffff'ffffu) return fail("truncated");
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < k_sum_bytes; ++i)
    sum |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(k_sum_bytes);
  if (checksum(in) != sum) return fail("damaged (checksum)");

  auto varint = [&in](std::uint64_t& v) {
    // Most are names' lengths, which take one byte.
    if (!in.empty() && static_cast<unsigned char>(in[0]) < 0x80) {
      v = static_cast<unsigned char>(in[0]);
      in.remove_prefix(1);
      return true;
    }
    auto got = codec::read_varint64(in);
    if (got) v = *got;
    return got.has_value();
  };
  std::uint64_t key_len = 0;
  if (!varint(key_len) || key_len > in.size()) return fail("damaged");
  if (in.substr(0, key_len) != key) return fail("taken for other settings");
  in.remove_prefix(key_len);
  std::uint64_t count = 0;
  // A folder takes at least seven bytes (five numbers, flags, entry count), so a count above the
  // bytes left cannot be true. Checking it here keeps resize() from asking for memory out of
  // proportion to the file.
  if (!varint(fingerprint_) || !varint(count) || count > in.size()) return fail("damaged");

  folders_.resize(count);
  std::vector<bool> has_parent(count, false);
  for (std::uint64_t i = 0; i < count; ++i) {
    Folder& f = folders_[i];
    std::uint64_t mtime = 0, ctime = 0, entries = 0;
    if (!varint(f.stamp.dev) || !varint(f.stamp.ino) || !varint(mtime) || !varint(ctime) || !varint(f.ignore_hash) ||
        in.empty()) {
      return fail("damaged");
    }
    f.stamp.mtime_ns = static_cast<std::int64_t>(mtime);
    f.stamp.ctime_ns = static_cast<std::int64_t>(ctime);
    const auto flags = static_cast<unsigned char>(in[0]);
    in.remove_prefix(1);
    f.clean = flags & k_clean;
    f.has_ignore = flags & k_has_ignore;
    f.has_gitignore = flags & k_has_gitignore;
    if (!varint(entries) || entries > in.size()) return fail("damaged");
    // `in` is always the tail of bytes_, so the difference is an offset from its start: 400 bytes
    // left of 1000 gives 600. An offset, unlike a pointer, still holds after the Snapshot is
    // moved.
    f.at = static_cast<std::uint32_t>(bytes_.size() - in.size());
    f.count = static_cast<std::uint32_t>(entries);
    f.sorted = true;
    std::string_view last;
    for (std::uint64_t e = 0; e < entries; ++e) {
      if (in.empty()) return fail("damaged");
      const auto type = static_cast<unsigned char>(in[0]);
      in.remove_prefix(1);
      if (type > static_cast<unsigned char>(Type::Other)) return fail("damaged");
      std::uint64_t child = 0, len = 0;
      // Every folder has one parent, listed before it: no loops.
      if (type == static_cast<unsigned char>(Type::Dir)) {
        // Folder i has number i + 1, so a child must have a higher one: in the root (i = 0) 1
        // would be the root itself and is refused, 2 is accepted.
        if (!varint(child) || child > count || (child != 0 && (child <= i + 1 || has_parent[child - 1])))
          return fail("damaged");
        if (child != 0) has_parent[child - 1] = true;
      }
      // `len` must leave room for the NUL before in[len] is looked at. That NUL also stops the
      // scan below within the bytes: "docs" gives 4 as its length says, "do/s" gives 2 and is
      // refused.
      if (!varint(len) || len == 0 || len >= in.size() || in[len] != '\0') return fail("damaged");
      // In one pass: the name ends at its NUL byte and holds no "/".
      if (static_cast<std::uint64_t>(::strchrnul(in.data(), '/') - in.data()) != len) return fail("damaged");
      const std::string_view name(in.data(), len);
      // Once false it stays false for the folder. Names out of order are no damage: the walk sorts
      // such a folder's entries itself before listing them.
      if (f.sorted) f.sorted = !sorts_before(name, last);
      last = name;
      in.remove_prefix(len + 1);
    }
  }
  if (!in.empty()) return fail("damaged (bytes after the end)");
  return true;
}

std::optional<Snapshot> Snapshot::load(const std::string& path, std::string_view key, std::string* why) {
  Snapshot out;
  try {
    out.bytes_ = fsio::read_file(path);
  } catch (const std::system_error& e) {
    if (why) *why = e.what();
    return std::nullopt;
  }
  if (!out.parse(key, why)) return std::nullopt;
  return out;
}

Snapshot Snapshot::take(const std::string& root, const Options& opt, std::string_view key, std::int64_t now_ns) {
  Recording rec;
  // The clock is read before the walk starts, since folders count as clean only if their stamps
  // are well before this time. Read afterwards, it could make a folder changed during the walk
  // look settled.
  rec.now_ns = now_ns != 0 ? now_ns : clock_ns();
  walk_recording(
      root, opt, [](const Found&) {}, rec);
  Snapshot out;
  out.bytes_ = encode(key, rec);
  // Frees the recording before parse() builds the index, so that both are not held at once.
  rec = {};
  // What was just encoded parses; were it not, the snapshot would be empty.
  if (!out.parse(key, nullptr)) out = {};
  return out;
}

void Snapshot::save(const std::string& path) const { fsio::replace_file(path, bytes_); }

}  // namespace yarra::walk
