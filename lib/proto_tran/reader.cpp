/*
 * Takes protobuf fields off the front of a byte view that shrinks as they are read. A caller loops
 * until done(): key() first, then expect() and the method reading that wire type, or skip() for a
 * field it does not know. Returned views point into the input, which must outlive them.
 */
#include "lib/proto_tran/reader.h"

#include <string>

#include "lib/codec/varint.h"
#include "lib/proto_tran/error.h"

namespace yarra::proto_tran::wire {

namespace {

const char* wire_name(WireType t) {
  switch (t) {
    case Varint: return "Varint";
    case Fixed64: return "Fixed64";
    case LengthDelimited: return "LengthDelimited";
    case Fixed32: return "Fixed32";
  }
  return "?";
}

[[noreturn]] void eof() { throw DecodeError("unexpected EOF"); }

}  // namespace

std::uint64_t Reader::varint() {
  // Read from a copy, so that in_ still starts at the varint when the read fails and the test
  // below can look at it.
  std::string_view rest = in_;
  if (auto v = codec::read_varint64(rest)) {
    in_ = rest;
    return *v;
  }
  // A varint is at most ten bytes; fewer that all carry the continuation bit
  // are the bytes running out inside it.
  if (in_.empty() || (in_.size() < 10 && static_cast<unsigned char>(in_.back()) & 0x80)) eof();
  throw DecodeError("invalid varint");
}

Key Reader::key() {
  std::uint64_t k = varint();
  unsigned t = k & 7;
  if (t != Varint && t != Fixed64 && t != LengthDelimited && t != Fixed32) {
    throw DecodeError("Unexpected tag type: " + std::to_string(t));
  }
  // For example 0x1a is 26: the low three bits give 2, LengthDelimited, and the rest gives field
  // 3.
  return {k >> 3, static_cast<WireType>(t)};
}

std::string_view Reader::delimited() {
  std::uint64_t len = varint();
  // Must come first: substr would silently shorten the view, and remove_prefix past the end is
  // undefined.
  if (len > in_.size()) eof();
  std::string_view out = in_.substr(0, len);
  in_.remove_prefix(len);
  return out;
}

std::string_view Reader::text() {
  std::string_view s = delimited();
  check_utf8(s);
  return s;
}

void Reader::skip(WireType wire_type) {
  std::size_t n = 0;
  switch (wire_type) {
    case Varint: varint(); return;
    case LengthDelimited: delimited(); return;
    case Fixed64: n = 8; break;
    case Fixed32: n = 4; break;
  }
  if (n > in_.size()) eof();
  in_.remove_prefix(n);
}

void Reader::expect(const Key& key, WireType expected) const {
  if (key.wire_type == expected) return;
  throw DecodeError(std::string("expected wire_format ") + wire_name(expected) + ", found " + wire_name(key.wire_type) +
                    ", at \"" + message_ + "\":" + std::to_string(key.field));
}

}  // namespace yarra::proto_tran::wire
