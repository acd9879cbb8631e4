#pragma once
// Internal: field sizes and a writer into a buffer sized beforehand.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lib/codec/varint.h"

namespace yarra::proto_tran::wire {

// Every field number is below 16, so every tag is one byte.
constexpr unsigned char tag(unsigned field, unsigned wire_type) {
  return static_cast<unsigned char>(field << 3 | wire_type);
}

inline std::size_t delimited_size(std::size_t len) { return 1 + codec::varint_len(len) + len; }
inline std::size_t scalar_size(std::uint64_t v) { return v ? 1 + codec::varint_len(v) : 0; }
inline std::size_t string_size(std::string_view s) { return s.empty() ? 0 : delimited_size(s.size()); }

class Writer {
 public:
  explicit Writer(char* out) : p_(out) {}
  char* pos() const { return p_; }

  void scalar(unsigned field, std::uint64_t v) {
    if (!v) return;
    *p_++ = static_cast<char>(tag(field, 0));
    p_ = codec::write_varint(p_, v);
  }
  void string(unsigned field, std::string_view s) {
    if (!s.empty()) element(field, s);
  }
  // An element of a repeated field, written even when empty.
  void element(unsigned field, std::string_view s) {
    header(field, s.size());
    if (!s.empty()) std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  // The tag and length of a length-delimited field whose payload follows.
  void header(unsigned field, std::size_t len) {
    *p_++ = static_cast<char>(tag(field, 2));
    p_ = codec::write_varint(p_, len);
  }
  void varint(std::uint64_t v) { p_ = codec::write_varint(p_, v); }

 private:
  char* p_;
};

}  // namespace yarra::proto_tran::wire
