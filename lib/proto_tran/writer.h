#pragma once
// Internal: field sizes, a writer into a buffer sized beforehand, and one
// that hands its bytes on in pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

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
  // A message has been written whole: it stays as it is.
  template <class M>
  void done(const M&) {}

 private:
  char* p_;
};

// Writes into a small buffer that goes to `sink(std::string_view)` each
// time it fills, and frees every message once it has been written, so that
// neither the encoding nor the texts already encoded are held.
template <class Sink>
class StreamWriter {
 public:
  explicit StreamWriter(Sink& sink) : sink_(sink), buf_(std::make_unique<char[]>(piece)), p_(buf_.get()) {}

  void scalar(unsigned field, std::uint64_t v) {
    if (!v) return;
    room(1 + max_varint);
    *p_++ = static_cast<char>(tag(field, 0));
    p_ = codec::write_varint(p_, v);
  }
  void string(unsigned field, std::string_view s) {
    if (!s.empty()) element(field, s);
  }
  void element(unsigned field, std::string_view s) {
    header(field, s.size());
    while (!s.empty()) {
      if (p_ == end()) flush();
      const std::size_t n = std::min<std::size_t>(s.size(), end() - p_);
      std::memcpy(p_, s.data(), n);
      p_ += n;
      s.remove_prefix(n);
    }
  }
  void header(unsigned field, std::size_t len) {
    room(1 + max_varint);
    *p_++ = static_cast<char>(tag(field, 2));
    p_ = codec::write_varint(p_, len);
  }
  void varint(std::uint64_t v) {
    room(max_varint);
    p_ = codec::write_varint(p_, v);
  }
  // Its bytes are in the buffer or gone to the sink: it is not needed.
  // Moved out rather than assigned an empty message: a string assigned an
  // empty one keeps its buffer.
  template <class M>
  void done(M& m) {
    [[maybe_unused]] const M gone(std::move(m));
  }
  // A message its owner keeps.
  template <class M>
  void done(const M&) {}
  // Hands on what the buffer holds.
  void flush() {
    if (p_ != buf_.get()) sink_(std::string_view(buf_.get(), p_ - buf_.get()));
    p_ = buf_.get();
  }

 private:
  static constexpr std::size_t piece = std::size_t{1} << 17;
  static constexpr std::size_t max_varint = 10;

  char* end() const { return buf_.get() + piece; }
  void room(std::size_t n) {
    if (static_cast<std::size_t>(end() - p_) < n) flush();
  }

  Sink& sink_;
  std::unique_ptr<char[]> buf_;
  char* p_;
};

}  // namespace yarra::proto_tran::wire
