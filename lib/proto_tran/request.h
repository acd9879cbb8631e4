#pragma once
// Reading a translation request (uncompressed). The files, most of its
// bytes, are checked and decoded in pieces that may run on several threads;
// whatever runs them, a bad request fails with the fault a decoder reading
// the bytes once, in order, would meet first.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "lib/proto_tran/error.h"
#include "lib/proto_tran/msg.h"

namespace yarra::proto_tran {

struct RelTxtView {
  std::string_view rel;
  std::string_view txt;
};

struct TranLiView {
  std::uint32_t from = 0;
  std::vector<std::uint32_t> to_li;
  std::vector<RelTxtView> rel_txt_li;
};

// A request whose files view the bytes it was decoded from.
struct TranView {
  std::vector<UpdateLi> update_li;
  std::vector<TranLiView> tran_li;
  std::vector<Term> term_li;
};

// Calls piece(begin, end) for each piece [k * size, min(n, (k + 1) * size))
// of [0, n), in any order and on any threads, and returns when all are done.
using RunPieces = std::function<void(std::size_t n, std::size_t size,
                                     const std::function<void(std::size_t begin, std::size_t end)>& piece)>;

// The pieces one after the other on the calling thread.
void run_in_order(std::size_t n, std::size_t size, const std::function<void(std::size_t, std::size_t)>& piece);

// A piece is large enough that handing it to a thread costs little beside
// its work, and small enough that a few hundred thousand files spread over
// every thread.
inline constexpr std::size_t k_files_per_piece = 1024;

// Unknown fields are skipped; throws DecodeError for malformed bytes.
TranView decode_tran_view(std::string_view bytes, const RunPieces& run = run_in_order,
                          std::size_t files_per_piece = k_files_per_piece);

// The same on one thread, with the texts copied.
Tran decode_tran(std::string_view bytes);

// The texts of `view` copied out of the bytes it views.
Tran to_tran(TranView view);

}  // namespace yarra::proto_tran
