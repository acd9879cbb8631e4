/*
 * Encodes a result in two passes that must agree: it sums the sizes of the non-default fields,
 * then writes those fields through an unchecked pointer into a string of exactly that length.
 */
#include "lib/proto_tran/service.h"

#include "lib/proto_tran/writer.h"

namespace yarra::proto_tran {

using namespace wire;

std::string encode(const TranResult& r) {
  std::string out(
      scalar_size(r.id) + scalar_size(r.err) + string_size(r.rel) + scalar_size(r.lang) + string_size(r.txt), '\0');
  Writer w(out.data());
  w.scalar(1, r.id);
  w.scalar(2, r.err);
  w.string(3, r.rel);
  w.scalar(4, r.lang);
  w.string(5, r.txt);
  return out;
}

}  // namespace yarra::proto_tran
