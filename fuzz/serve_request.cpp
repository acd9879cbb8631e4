// The service's request decoder on arbitrary bytes: it either fails with a
// DecodeError or gives a request that the client's encoder writes back to
// bytes decoding to the same request. However its files are run (pieces of
// a few files, so that faults land in different pieces; the last piece
// first; on the worker pool), it gives the same files, viewing the same
// bytes, or fails with the same first fault as on one thread.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/par/par.h"
#include "lib/proto_tran/encode.h"
#include "lib/proto_tran/request.h"

namespace {

using namespace yarra::proto_tran;

// Compares field by field and in order, so the same entries in another order count as different.
// Each list's sizes are compared before its loop, which keeps every index into `b` in range.
bool same(const Tran& a, const Tran& b) {
  if (a.update_li.size() != b.update_li.size() || a.tran_li.size() != b.tran_li.size() ||
      a.term_li.size() != b.term_li.size())
    return false;
  for (std::size_t i = 0; i < a.update_li.size(); ++i) {
    const UpdateLi &x = a.update_li[i], &y = b.update_li[i];
    if (x.filetype != y.filetype || x.from != y.from || x.txt_key != y.txt_key ||
        x.lang_txt_li.size() != y.lang_txt_li.size())
      return false;
    for (std::size_t j = 0; j < x.lang_txt_li.size(); ++j) {
      if (x.lang_txt_li[j].lang != y.lang_txt_li[j].lang || x.lang_txt_li[j].txt != y.lang_txt_li[j].txt) return false;
    }
  }
  for (std::size_t i = 0; i < a.tran_li.size(); ++i) {
    const TranLi &x = a.tran_li[i], &y = b.tran_li[i];
    if (x.from != y.from || x.to_li != y.to_li || x.rel_txt_li.size() != y.rel_txt_li.size()) return false;
    for (std::size_t j = 0; j < x.rel_txt_li.size(); ++j) {
      if (x.rel_txt_li[j].rel != y.rel_txt_li[j].rel || x.rel_txt_li[j].txt != y.rel_txt_li[j].txt) return false;
    }
  }
  for (std::size_t i = 0; i < a.term_li.size(); ++i) {
    const Term &x = a.term_li[i], &y = b.term_li[i];
    if (x.lang != y.lang || x.key_li != y.key_li || x.val_li != y.val_li || x.dict_li.size() != y.dict_li.size())
      return false;
    for (std::size_t j = 0; j < x.dict_li.size(); ++j) {
      const Dict &d = x.dict_li[j], &e = y.dict_li[j];
      if (d.lang != e.lang || d.key_li != e.key_li || d.val_li != e.val_li) return false;
    }
  }
  return true;
}

// Both views must come from one buffer, since the texts are compared by address as well as
// content. The fields not checked by address are compared by value through to_tran() at the end.
bool same_views(const TranView& a, const TranView& b) {
  if (a.tran_li.size() != b.tran_li.size()) return false;
  for (std::size_t i = 0; i < a.tran_li.size(); ++i) {
    const auto &x = a.tran_li[i].rel_txt_li, &y = b.tran_li[i].rel_txt_li;
    if (x.size() != y.size()) return false;
    for (std::size_t j = 0; j < x.size(); ++j) {
      // Equal characters at another place in the input still fail here: a piece that viewed the
      // wrong bytes would otherwise pass whenever the texts happened to match.
      if (x[j].rel.data() != y[j].rel.data() || x[j].rel.size() != y[j].rel.size() ||
          x[j].txt.data() != y[j].txt.data() || x[j].txt.size() != y[j].txt.size())
        return false;
    }
  }
  return same(to_tran(a), to_tran(b));
}

// The request, or the decoder's text.
struct Decoded {
  // Empty exactly when decoding threw a DecodeError; `fault` then holds its message.
  std::optional<TranView> view;
  std::string fault;
};

// Only DecodeError becomes a result; any other exception leaves the function and ends the run.
Decoded decoded_by(std::string_view bytes, const RunPieces& run, std::size_t files_per_piece) {
  Decoded out;
  try {
    out.view = decode_tran_view(bytes, run, files_per_piece);
  } catch (const DecodeError& e) {
    out.fault = e.what();
  }
  return out;
}

void last_piece_first(std::size_t n, std::size_t size, const std::function<void(std::size_t, std::size_t)>& piece) {
  // With n = 5 and size = 2, begin goes 4, 2, 0 and the pieces are [4, 5), [2, 4), [0, 2). The
  // next subtraction wraps to a huge unsigned value, so `begin < n` ends the loop. With n = 0 no
  // begin is below n, and no piece runs.
  for (std::size_t begin = (n - 1) / size * size; begin < n; begin -= size) piece(begin, std::min(n, begin + size));
}

void on_the_pool(std::size_t n, std::size_t size, const std::function<void(std::size_t, std::size_t)>& piece) {
  yarra::par::parallel_for(n, 0, size, piece);
}

void check_every_way_agrees(std::string_view bytes) {
  const Decoded one = decoded_by(bytes, run_in_order, k_files_per_piece);
  struct Way {
    RunPieces run;
    std::size_t size;
  };
  // Small sizes cut even a request of a few files into several pieces: five files at size 2 make
  // three.
  const Way ways[] = {{run_in_order, 1},     {run_in_order, 3}, {last_piece_first, 1},
                      {last_piece_first, 2}, {on_the_pool, 1},  {on_the_pool, 2}};
  for (const Way& way : ways) {
    const Decoded other = decoded_by(bytes, way.run, way.size);
    // Comparing has_value() here is what lets the next line dereference `other.view` after testing
    // only `one.view`.
    if (other.fault != one.fault || other.view.has_value() != one.view.has_value()) std::abort();
    if (one.view && !same_views(*one.view, *other.view)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_every_way_agrees(bytes);
  Tran tran;
  try {
    tran = decode_tran(bytes);
  } catch (const DecodeError&) {
    return 0;
  }
  std::string again = encode(tran);
  // Decoding `again` stands outside the try, so a DecodeError on the encoder's own output ends the
  // run as a failure. The bytes are compared with `again`, not with the input, which may spell the
  // same request differently.
  if (encode(decode_tran(again)) != again || !same(decode_tran(again), tran)) std::abort();
  return 0;
}
