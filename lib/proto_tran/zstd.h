#pragma once
// zstd around the messages.
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/proto_tran/error.h"

namespace yarra::proto_tran {

// One zstd frame at level 9, no dictionary, compressed with one worker
// thread per processor. Throws ZstdError for a failing call and
// InternalError when no context can be created.
std::string compress(std::string_view in);

// Decompresses one or more concatenated frames and joins their output.
// Throws ZstdError ("incomplete frame" when the input ends inside a frame).
std::string decompress(std::string_view payload);

struct Bounded {
  std::string out;    // the output, or its first `limit` bytes
  bool whole = true;  // false: the output goes on past `limit` bytes
};

// Like decompress, but stops as soon as the output passes `limit` bytes,
// so that a small payload cannot claim memory and time without end.
Bounded decompress_at_most(std::string_view payload, std::size_t limit);

}  // namespace yarra::proto_tran
