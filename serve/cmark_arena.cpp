#include "serve/cmark_arena.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace yarra::serve {
namespace {

// Each allocation is preceded by its size, so that realloc knows what to copy.
constexpr std::size_t k_header = 16;
constexpr std::size_t k_block = std::size_t{64} << 10;

struct Arena {
  struct Block {
    char* bytes;
    std::size_t size;
  };
  std::vector<Block> blocks;  // the first, when of the usual size, is kept between parses
  char* at = nullptr;
  std::size_t left = 0;
  char* last = nullptr;  // the latest allocation, which can grow in place
  int users = 0;         // parses under way; the last one to end releases

  ~Arena() {
    for (const Block& b : blocks) std::free(b.bytes);
  }

  void* take(std::size_t size) {
    const std::size_t need = k_header + room_for(size);
    if (need > left) {
      const std::size_t block_size = need > k_block ? need : k_block;
      char* bytes = static_cast<char*>(std::malloc(block_size));
      if (!bytes) std::abort();  // as cmark's own allocator does
      blocks.push_back({bytes, block_size});
      at = bytes;
      left = block_size;
    }
    std::memcpy(at, &size, sizeof size);
    char* p = at + k_header;
    at += need;
    left -= need;
    last = p;
    return p;
  }

  void* grow(void* p, std::size_t size) {
    if (!p) return take(size);
    std::size_t old = 0;
    std::memcpy(&old, static_cast<char*>(p) - k_header, sizeof old);
    if (size <= old) return p;
    const std::size_t more = room_for(size) - room_for(old);
    if (p == last && more <= left) {
      at += more;
      left -= more;
      std::memcpy(static_cast<char*>(p) - k_header, &size, sizeof size);
      return p;
    }
    void* q = take(size);
    std::memcpy(q, p, old);
    return q;
  }

  void reset() {
    const std::size_t keep = !blocks.empty() && blocks.front().size == k_block ? 1 : 0;
    for (std::size_t i = keep; i < blocks.size(); ++i) std::free(blocks[i].bytes);
    blocks.resize(keep);
    at = keep ? blocks.front().bytes : nullptr;
    left = keep ? k_block : 0;
    last = nullptr;
  }

  static std::size_t room_for(std::size_t size) { return (size + 15) & ~std::size_t{15}; }
};

thread_local Arena arena;

void* arena_calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) std::abort();
  void* p = arena.take(count * size);
  std::memset(p, 0, count * size);
  return p;
}

void* arena_realloc(void* p, std::size_t size) { return arena.grow(p, size); }

void arena_free(void* /*p*/) {}

cmark_mem arena_mem{arena_calloc, arena_realloc, arena_free};

}  // namespace

CmarkArena::CmarkArena() { ++arena.users; }

CmarkArena::~CmarkArena() {
  if (--arena.users == 0) arena.reset();
}

cmark_mem* CmarkArena::mem() { return &arena_mem; }

}  // namespace yarra::serve
