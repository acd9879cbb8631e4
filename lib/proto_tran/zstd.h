#pragma once
// zstd around the messages.
#include <string>
#include <string_view>

#include "proto_tran/error.h"

namespace yarra::proto_tran {

// One zstd frame at level 9, no dictionary, compressed with one worker
// thread per processor. Throws ZstdError for a failing call and
// InternalError when no context can be created.
std::string compress(std::string_view in);

// Decompresses one or more concatenated frames and joins their output.
// Throws ZstdError ("incomplete frame" when the input ends inside a frame).
std::string decompress(std::string_view payload);

}  // namespace yarra::proto_tran
