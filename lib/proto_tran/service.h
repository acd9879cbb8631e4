#pragma once
// The service's side of the wire: read a request, write a result, read an
// acknowledgement. Used by the local translation service and its tests.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/proto_tran/error.h"
#include "lib/proto_tran/msg.h"

namespace yarra::proto_tran {

// Decodes a serialized (uncompressed) Tran. Unknown fields are skipped;
// throws DecodeError for malformed bytes.
Tran decode_tran(std::string_view bytes);

// A file group whose files are not decoded yet: each is the bytes of its
// RelTxt message, for decode_rel_txt.
struct TranLiIndex {
  std::uint32_t from = 0;
  std::vector<std::uint32_t> to_li;
  std::vector<std::string_view> rel_txt_li;
};

// A request decoded but for its files, which are most of its bytes: they can
// then be decoded on several threads, as views of the request's bytes.
struct TranIndex {
  std::vector<UpdateLi> update_li;
  std::vector<TranLiIndex> tran_li;
  std::vector<Term> term_li;
  // The decoder's text when the bytes break after the files indexed so far.
  // One of those files may still be broken itself, and that comes first:
  // decode_tran reports the first fault in the order of the bytes.
  std::string error;
};

// Never throws DecodeError: a fault ends the index and is kept in `error`.
TranIndex index_tran(std::string_view bytes);

struct RelTxtView {
  std::string_view rel;
  std::string_view txt;
};

// Decodes one file of a TranLiIndex; throws DecodeError as decode_tran does
// for that file.
RelTxtView decode_rel_txt(std::string_view bytes);

// Serializes a TranResult (uncompressed); default fields are omitted.
std::string encode(const TranResult& result);

// The id carried by an acknowledgement payload (empty = 0). Throws
// DecodeError for a payload longer than eight bytes.
std::uint64_t ack_id(std::string_view payload);

}  // namespace yarra::proto_tran
