#include "lib/change/cache_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "lib/change/cache.h"
#include "lib/change/companion.h"
#include "lib/codec/utf8.h"
#include "lib/codec/word.h"
#include "lib/fsio/fsio.h"
#include "lib/fsio/regular.h"
#include "lib/par/par.h"

namespace yarra::change {
namespace {

// Whether key `a` sorts before `b`, a word at a time: keys in a folder
// share its path, and memcmp's call costs more than a short compare.
bool key_before(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(x) < __builtin_bswap64(y);
      return x < y;
    }
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

constexpr std::uint64_t k_high_bits = codec::all_bytes(0x80);

// The end of the line that starts at `at` (its line feed, or `end`), read a
// word at a time; the bytes of the line are or-ed into `high`. The text
// must have eight readable bytes after `end`.
const char* end_of_line(const char* at, const char* end, std::uint64_t& high) {
  while (at < end) {
    const std::uint64_t word = codec::load_word(at);
    const std::uint64_t feeds = codec::zero_bytes(word ^ codec::all_bytes('\n'));
    if (feeds != 0) {
      // The bytes before the first line feed.
      high |= word & (((feeds & (~feeds + 1)) >> 7) - 1);
      return std::min(at + std::countr_zero(feeds) / 8, end);
    }
    high |= word;
    at += 8;
  }
  return end;
}

// A piece of about this many bytes (whole lines) is parsed by one thread.
constexpr std::size_t k_piece_bytes = 256 * 1024;

// Whole lines of the text, and where their parsed lines go in the index.
struct Piece {
  std::string_view text;
  std::size_t first = 0;  // the slot of its first line
  std::size_t parsed = 0;
  bool stop = false;   // a line that is not UTF-8 ends the reading
  bool sorted = true;  // every key after the one before it

  void parse(std::vector<CacheLine>& lines) {
    // In locals: the stores of a line would otherwise reload the members.
    CacheLine* out = lines.data() + first;
    std::size_t count = 0;
    bool in_order = true;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
      std::uint64_t high = 0;
      const char* line_end = end_of_line(at, end, high);
      std::string_view line(at, static_cast<std::size_t>(line_end - at));
      at = line_end == end ? end : line_end + 1;
      // Only a line with a byte past ASCII can be other than UTF-8.
      if ((high & k_high_bits) != 0 && !codec::is_utf8(line)) {
        stop = true;
        break;
      }
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (auto got = parse_padded_line(line)) {
        if (count > 0 && !key_before(out[count - 1].key, got->first)) in_order = false;
        out[count++] = {got->first, got->second};
      }
    }
    parsed = count;
    sorted = in_order;
  }
};

// memchr from one line feed to the next: std::count took twice as long,
// on one thread before the pieces are shared out.
std::size_t line_feeds(std::string_view text) {
  std::size_t n = 0;
  const char* at = text.data();
  const char* const end = at + text.size();
  while ((at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr) {
    ++n;
    ++at;
  }
  return n;
}

// The lines of `text` cut into pieces, each given room for every line it has.
std::vector<Piece> pieces_of(std::string_view text, std::size_t& slots) {
  std::vector<Piece> pieces;
  slots = 0;
  while (!text.empty()) {
    std::size_t end = std::min(k_piece_bytes, text.size());
    if (end < text.size()) {
      const std::size_t lf = text.find('\n', end - 1);
      end = lf == std::string_view::npos ? text.size() : lf + 1;
    }
    Piece piece{text.substr(0, end), slots};
    slots += line_feeds(piece.text);
    if (!piece.text.ends_with('\n')) ++slots;
    pieces.push_back(piece);
    text.remove_prefix(end);
  }
  return pieces;
}

}  // namespace

std::uint64_t key_hash(std::string_view key) { return XXH3_64bits(key.data(), key.size()); }

CacheIndex::CacheIndex() = default;
CacheIndex::CacheIndex(CacheIndex&&) noexcept = default;
CacheIndex& CacheIndex::operator=(CacheIndex&&) noexcept = default;
CacheIndex::~CacheIndex() = default;

void CacheIndex::read_text(int fd, std::size_t size) {
  // One byte more than the size: the read that finds the end needs no room.
  // The text starts k_line_pad bytes in, for the reader of its first line,
  // and k_tail zero bytes follow it, for the reader of the last.
  std::size_t cap = size + 1;
  text_ = std::make_unique_for_overwrite<char[]>(k_line_pad + cap + k_tail);
  std::memset(text_.get(), 0, k_line_pad);
  text_size_ = 0;
  for (;;) {
    if (text_size_ == cap) {
      // The file grew while it was read.
      auto bigger = std::make_unique_for_overwrite<char[]>(k_line_pad + 2 * cap + k_tail);
      std::memcpy(bigger.get(), text_.get(), k_line_pad + text_size_);
      text_ = std::move(bigger);
      cap *= 2;
    }
    const ssize_t n = ::read(fd, text() + text_size_, cap - text_size_);
    if (n > 0) {
      text_size_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A read error ends the file after its last whole line.
      const std::string_view got(text(), text_size_);
      const std::size_t lf = got.rfind('\n');
      text_size_ = lf == std::string_view::npos ? 0 : lf + 1;
    }
    std::memset(text() + text_size_, 0, k_tail);
    return;
  }
}

CacheIndex CacheIndex::read(const std::string& path, unsigned helpers) {
  struct stat st {};
  fsio::Fd fd(fsio::open_regular(AT_FDCWD, path.c_str(), path, &st));
  CacheIndex out;
  if (companion::load(path, st, out.text_, out.lines_, out.sorted_)) {
    if (!out.sorted_) out.index(helpers);
    return out;
  }
  out.read_text(fd.get(), static_cast<std::size_t>(st.st_size));

  // Every piece parses into its own slots; the lines then close up in
  // order, up to the first line that is not UTF-8.
  std::size_t slots = 0;
  std::vector<Piece> pieces = pieces_of({out.text(), out.text_size_}, slots);
  out.lines_.resize(slots);
  par::parallel_for(pieces.size(), helpers + 1, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) pieces[i].parse(out.lines_);
  });
  std::size_t kept = 0;
  for (const Piece& piece : pieces) {
    if (piece.first != kept) {
      const auto from = static_cast<std::ptrdiff_t>(piece.first);
      std::copy_n(out.lines_.begin() + from, piece.parsed, out.lines_.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    if (!piece.sorted || (kept > 0 && piece.parsed > 0 && !(out.lines_[kept - 1].key < out.lines_[kept].key)))
      out.sorted_ = false;
    kept += piece.parsed;
    if (piece.stop) break;
  }
  out.lines_.resize(kept);
  if (!out.sorted_) out.index(helpers);
  return out;
}

namespace {

std::uint64_t slot_of(std::uint32_t line, std::uint64_t hash) { return (hash & 0xFFFFFFFF00000000) | (line + 1); }
bool same_tag(std::uint64_t slot, std::uint64_t hash) { return (slot ^ hash) >> 32 == 0; }
std::uint32_t line_in(std::uint64_t slot) { return static_cast<std::uint32_t>(slot) - 1; }

}  // namespace

void CacheIndex::index(unsigned helpers) {
  std::vector<std::uint64_t> hashes(lines_.size());
  par::parallel_for(lines_.size(), helpers + 1, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) hashes[i] = key_hash(lines_[i].key);
  });
  std::size_t cap = 16;
  while (cap < lines_.size() * 2) cap *= 2;
  mask_ = cap - 1;
  slots_.assign(cap, 0);
  for (std::uint32_t at = 0; at < lines_.size(); ++at) {
    const std::uint64_t hash = hashes[at];
    std::size_t i = hash & mask_;
    // A key seen on an earlier line keeps that line.
    while (slots_[i] != 0) {
      if (same_tag(slots_[i], hash) && lines_[line_in(slots_[i])].key == lines_[at].key) break;
      i = (i + 1) & mask_;
    }
    if (slots_[i] == 0) slots_[i] = slot_of(at, hash);
  }
}

std::uint32_t CacheIndex::find(std::string_view key, std::uint64_t hash) const {
  if (sorted_) return find_near(key, k_none);
  if (slots_.empty()) return k_none;
  for (std::size_t i = hash & mask_; slots_[i] != 0; i = (i + 1) & mask_) {
    if (same_tag(slots_[i], hash) && lines_[line_in(slots_[i])].key == key) return line_in(slots_[i]);
  }
  return k_none;
}

namespace {

// Whether two keys are the same, a word at a time: nearly every lookup of a
// comparison is a key the size of the one at its hint, and equal to it.
bool same_key(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n < 8) return std::memcmp(a.data(), b.data(), n) == 0;
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    if (codec::load_word(a.data() + i) != codec::load_word(b.data() + i)) return false;
  }
  return codec::load_word(a.data() + n - 8) == codec::load_word(b.data() + n - 8);
}

}  // namespace

std::uint32_t CacheIndex::find_near(std::string_view key, std::uint32_t near) const {
  const std::size_t n = lines_.size();
  if (near < n && same_key(lines_[near].key, key)) return near;
  // The key is in [lo, hi). When the hint missed, the range widens from it
  // before it is halved: the lines near the hint are in the processor's
  // caches, and the key is often among them where the walk orders a
  // folder's files and subfolders otherwise than the cache does.
  std::size_t lo = 0;
  std::size_t hi = n;
  if (near < n) {
    if (lines_[near].key < key) {
      lo = near + 1;
      for (std::size_t step = 1; lo + step - 1 < n; step *= 2) {
        const std::size_t probe = lo + step - 1;
        if (!(lines_[probe].key < key)) {
          hi = probe + 1;
          break;
        }
        lo = probe + 1;
      }
    } else {
      hi = near;
      for (std::size_t step = 1; step <= hi; step *= 2) {
        const std::size_t probe = hi - step;
        if (lines_[probe].key < key) {
          lo = probe + 1;
          break;
        }
        hi = probe + 1;
      }
    }
  }
  auto it = std::lower_bound(lines_.begin() + static_cast<std::ptrdiff_t>(lo),
                             lines_.begin() + static_cast<std::ptrdiff_t>(hi), key,
                             [](const CacheLine& line, std::string_view k) { return line.key < k; });
  return it != lines_.end() && it->key == key ? static_cast<std::uint32_t>(it - lines_.begin()) : k_none;
}

bool CacheIndex::first_of_key(std::uint32_t line) const {
  // Sorted keys are all different.
  if (sorted_) return true;
  const std::string_view key = lines_[line].key;
  return find(key, key_hash(key)) == line;
}

void CacheIndex::prefetch(std::uint64_t hash, int step) const {
  if (slots_.empty()) return;
  const std::uint64_t* slot = &slots_[hash & mask_];
  if (step == 1) return __builtin_prefetch(slot);
  if (*slot == 0) return;
  const CacheLine* line = &lines_[line_in(*slot)];
  if (step == 2) return __builtin_prefetch(line);
  __builtin_prefetch(line->key.data());
}

}  // namespace yarra::change
