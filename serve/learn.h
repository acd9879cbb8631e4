#pragma once
// Hand edits become human translations in the memory: aligned segment by
// segment with the source text they were made from when both cut into the
// same segments, otherwise kept as a pair of whole documents.
#include <cstddef>

#include "lib/proto_tran/msg.h"
#include "serve/memory.h"
#include "serve/segment.h"

namespace yarra::serve {

struct Learned {
  std::size_t segments = 0;   // segment pairs stored
  std::size_t documents = 0;  // whole-document pairs stored
  std::size_t unknown = 0;    // edits whose source text the memory does not hold
};

Learned learn(const proto_tran::UpdateLi& update, Memory& memory, const SegmentOptions& options);

}  // namespace yarra::serve
