#pragma once
// zstd around the messages.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "lib/proto_tran/error.h"

namespace yarra::proto_tran {

// One zstd frame at level 9, no dictionary, written as its input is handed
// over piece by piece, so that the input is never needed whole. `size` is
// the exact number of bytes the pieces add up to: it goes into the frame
// header and decides how many worker threads there are and how large a job
// each takes, so that the compressor's memory follows the input rather
// than the processors. Throws ZstdError for a failing call (pieces that do
// not add up to `size` too) and InternalError when no context can be
// created.
class Compressor {
 public:
  explicit Compressor(std::size_t size);
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Returns once zstd has taken every byte, so `in` may then be freed.
  void write(std::string_view in);
  // Takes the last piece, ends the frame and gives it; the compressor is
  // spent. All of a small input given here is compressed in one pass.
  std::string finish(std::string_view last = {});

 private:
  void drive(std::string_view in, bool end);

  struct Context;
  std::unique_ptr<Context> ctx_;
  std::string out_;
};

// The worker threads and the bytes of each of their jobs for `size` bytes
// of input: about as fast as a worker for each of zstd's default jobs, in
// about a quarter of the memory.
struct Workers {
  int count = 0;        // 0: compressed on the calling thread
  std::size_t job = 0;  // bytes per job
};
Workers workers_for(std::size_t size, unsigned processors);

// `in` compressed in one call to the Compressor.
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
