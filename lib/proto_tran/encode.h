#pragma once
// Serializing the request. Every message has a size operation giving the
// exact length of its encoding, so the request is written into one buffer
// allocated at its final size, or into the compressor with its size known.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/proto_tran/msg.h"

namespace yarra::proto_tran {

std::size_t size(const RelTxt& m);
std::size_t size(const TranLi& m);
std::size_t size(const LangTxt& m);
std::size_t size(const UpdateLi& m);
std::size_t size(const Dict& m);
std::size_t size(const Term& m);
std::size_t size(const Tran& m);

// The serialized Tran: its fields, with no outer length prefix.
std::string encode(const Tran& tran);

// The same bytes compressed into one zstd frame (as by `compress`), encoded
// straight into the compressor: each text is freed once the compressor has
// its bytes, so the request is never held twice.
std::string encode_compressed(Tran tran);

// A file group of the request whose texts are not read yet: what its
// encoding takes is known from its files' paths and the sizes of their
// texts (`files_size`, the sum of rel_txt_size over them).
struct TranLiHead {
  std::uint32_t from = 0;
  std::vector<std::uint32_t> to_li;
  std::size_t files_size = 0;
};

// What one file takes in its group's encoding, element header included.
std::size_t rel_txt_size(std::string_view rel, std::size_t txt_size);

// The next files of the group at index `group` of the heads, in order;
// none once all of them are given.
using NextRelTxt = std::function<std::vector<RelTxt>(std::size_t group)>;

// The same, with one TranLi for each of `heads` after those of `tran`,
// its files asked for only when the encoder reaches them, so that their
// texts never exist all at once. The frame tells its exact size, worked
// out from the heads beforehand: a group whose files do not add up to its
// `files_size` throws InternalError, and an exception from `next` abandons
// the encoding. `tran` is left as it is, to be encoded again.
std::string encode_compressed(const Tran& tran, const std::vector<TranLiHead>& heads, const NextRelTxt& next);

}  // namespace yarra::proto_tran
