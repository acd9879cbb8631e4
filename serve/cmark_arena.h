#pragma once
// Memory for one cmark parse, taken from the calling thread's arena and
// given back all at once when the parse is over. A page's parse makes
// thousands of small allocations; through malloc they cost the workers a
// tenth of their time.
#include <cmark-gfm.h>

namespace yarra::serve {

// While one lives, mem() hands out the thread's arena; the parser, its
// tree and its iterator must be freed before it ends. When the last one of
// the thread ends, all they took is released.
class CmarkArena {
 public:
  CmarkArena();
  ~CmarkArena();
  CmarkArena(const CmarkArena&) = delete;
  CmarkArena& operator=(const CmarkArena&) = delete;

  cmark_mem* mem();
};

}  // namespace yarra::serve
