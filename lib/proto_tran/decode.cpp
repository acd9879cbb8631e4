/*
 * Reads the fields of a TranResult one at a time until the input ends. Both entry points share
 * read_field and differ in what an error does: decode_result lets it through, decode_result_head
 * returns what was stored before it.
 */
#include "lib/proto_tran/decode.h"

#include "lib/proto_tran/reader.h"

namespace yarra::proto_tran {
namespace {

void read_field(wire::Reader& in, TranResult& r) {
  using namespace wire;
  Key k = in.key();
  switch (k.field) {
    case 1:
      in.expect(k, Varint);
      r.id = in.varint();
      break;
    case 2:
      in.expect(k, Varint);
      // Keeps the low 32 bits of a longer varint: 2^32 + 1 is stored as 1.
      r.err = static_cast<std::uint32_t>(in.varint());
      break;
    case 3:
      in.expect(k, LengthDelimited);
      r.rel = in.text();
      break;
    case 4:
      in.expect(k, Varint);
      r.lang = static_cast<std::uint32_t>(in.varint());
      break;
    case 5:
      in.expect(k, LengthDelimited);
      r.txt = in.text();
      break;
    // The wire type alone tells how many bytes to pass over.
    default: in.skip(k.wire_type);
  }
}

}  // namespace

TranResult decode_result(std::string_view bytes) {
  TranResult r;
  wire::Reader in(bytes, "TranResult");
  while (!in.done()) read_field(in, r);
  return r;
}

TranResult decode_result_head(std::string_view prefix) {
  TranResult r;
  wire::Reader in(prefix, "TranResult");
  try {
    // A field that cannot be read throws before it is stored.
    while (!in.done()) read_field(in, r);
  } catch (const DecodeError&) {
  }
  return r;
}

}  // namespace yarra::proto_tran
