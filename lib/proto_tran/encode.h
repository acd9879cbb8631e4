#pragma once
// Serializing the request. Every message has a size operation giving the
// exact length of its encoding, so the request is written into one buffer
// allocated at its final size, or into the compressor with its size known.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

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

// Gives the next file group of a request, or nothing once all are given.
using NextTranLi = std::function<std::optional<TranLi>()>;

// The same, with the groups that `next` gives after those of `tran`, each
// asked for only when the encoder reaches it, so that their texts need not
// exist before. `about` is about the size of the whole encoding; the frame
// does not tell its size then.
std::string encode_compressed(Tran tran, std::size_t about, const NextTranLi& next);

}  // namespace yarra::proto_tran
