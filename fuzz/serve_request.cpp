// The service's request decoder on arbitrary bytes: it either fails with a
// DecodeError or gives a request that the client's encoder writes back to
// bytes decoding to the same request.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/proto_tran/encode.h"
#include "lib/proto_tran/service.h"

namespace {

using namespace yarra::proto_tran;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Tran tran;
  try {
    tran = decode_tran(bytes);
  } catch (const DecodeError&) {
    return 0;
  }
  std::string again = encode(tran);
  if (encode(decode_tran(again)) != again || !same(decode_tran(again), tran)) std::abort();
  return 0;
}
