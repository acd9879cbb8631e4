#pragma once
// Errors of the wire messages and their compression.
#include <stdexcept>

namespace yarra::proto_tran {

// A message that cannot be decoded; what() is the decoder's text, for
// example "unexpected EOF".
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failing compression or decompression call; what() is zstd's error name,
// or "incomplete frame" when the input ends inside a frame.
struct ZstdError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failure that no input can cause (zstd cannot create a context); the
// entry stops the process with status 101 for it.
struct InternalError : std::logic_error {
  using std::logic_error::logic_error;
};

}  // namespace yarra::proto_tran
