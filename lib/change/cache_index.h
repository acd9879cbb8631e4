#pragma once
// The lines of a cache file that parse, in line order, and the first of
// them for each key.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/change/cache.h"
#include "lib/change/meta.h"

namespace yarra::change {

struct CacheLine {
  std::string_view key;  // into the text the index keeps
  Meta meta;
};
// A big cache has a few hundred thousand of them.
static_assert(sizeof(CacheLine) == 48);

std::uint64_t key_hash(std::string_view key);

class CacheIndex {
 public:
  static constexpr std::uint32_t k_none = ~std::uint32_t{0};

  // Reads the cache at `path` whole, up to the first read error or line
  // that is not UTF-8, and parses its lines on `helpers` threads besides
  // the caller's; or takes them from its companion, when that was made
  // from this very file. Throws std::system_error when the file cannot be
  // opened.
  static CacheIndex read(const std::string& path, unsigned helpers);

  CacheIndex();
  CacheIndex(CacheIndex&&) noexcept;
  CacheIndex& operator=(CacheIndex&&) noexcept;
  ~CacheIndex();

  // The number of the first line with `key` (whose key_hash() is `hash`),
  // or k_none.
  std::uint32_t find(std::string_view key, std::uint64_t hash) const;
  // Whether every line's key comes after the one before it, as in a cache
  // this program saved: then the lines are searched by key, and nothing is
  // hashed.
  bool sorted() const { return sorted_; }
  // For a sorted index: find() that looks at line `near` first, which is
  // where the line after the last key found is when keys come in order.
  std::uint32_t find_near(std::string_view key, std::uint32_t near) const;
  // Whether `line` is the first with its key: later ones repeat it.
  bool first_of_key(std::uint32_t line) const;
  // Starts loading what find() with `hash` reads, for a lookup a few turns
  // ahead: at `step` 1 the slot, at 2 the line it names (the slot loaded
  // by then), at 3 that line's key. The index is far bigger than the
  // processor's caches, and each lookup would otherwise wait on all three.
  void prefetch(std::uint64_t hash, int step) const;

  const std::vector<CacheLine>& lines() const { return lines_; }

 private:
  // Reads the open file of about `size` bytes into text_.
  void read_text(int fd, std::size_t size);
  // Hashes every line's key into slots_, for lines that are not sorted.
  void index(unsigned helpers);

  static constexpr std::size_t k_tail = 8;
  char* text() { return text_.get() + k_line_pad; }

  // The file's bytes, which keys point into, between k_line_pad and k_tail
  // zero bytes.
  std::unique_ptr<char[]> text_;
  std::size_t text_size_ = 0;
  std::vector<CacheLine> lines_;
  bool sorted_ = true;
  // Only when not sorted_. Per slot: the line's number plus one (0 for a free slot) in the low
  // half, the high half of its key's hash in the high half, so that a probe
  // of another key rarely loads its line.
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
};

}  // namespace yarra::change
