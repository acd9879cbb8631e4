#pragma once
// Internal: reading Protocol Buffers fields, with the decoder's error texts.
#include <cstdint>
#include <string_view>

namespace yarra::proto_tran::wire {

enum WireType : unsigned { Varint = 0, Fixed64 = 1, LengthDelimited = 2, Fixed32 = 5 };

struct Key {
  std::uint64_t field = 0;
  WireType wire_type = Varint;
};

class Reader {
 public:
  // `message` names the message in wire-type errors.
  Reader(std::string_view in, const char* message) : in_(in), message_(message) {}

  bool done() const { return in_.empty(); }
  // The next key; throws for wire types 3, 4, 6 and 7.
  Key key();
  std::uint64_t varint();
  std::string_view delimited();
  // Like delimited(), and the bytes must be valid UTF-8.
  std::string_view text();
  void skip(WireType wire_type);
  // Throws when `key` does not have `expected` as its wire type.
  void expect(const Key& key, WireType expected) const;

 private:
  std::string_view in_;
  const char* message_;
};

// Throws DecodeError with the validation's text when `s` is not UTF-8.
void check_utf8(std::string_view s);

}  // namespace yarra::proto_tran::wire
