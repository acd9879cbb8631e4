#include "lib/change/cache.h"

#include <string.h>

#include "lib/change/code66.h"
#include "lib/codec/varint.h"
#include "lib/codec/white_space.h"

namespace yarra::change {

void append_line(std::string& out, std::string_view key, const Meta& meta) {
  char bytes[10 + 10 + 19];
  char* end = codec::write_varint(bytes, meta.len_ts.ts);
  end = codec::write_varint(end, meta.len_ts.len);
  end = codec::write_varint(end, meta.hash);
  out += key;
  out += '#';
  enc66_into(std::string_view(bytes, static_cast<std::size_t>(end - bytes)), out);
}

std::string format_line(std::string_view key, const Meta& meta) {
  std::string line;
  append_line(line, key, meta);
  return line;
}

std::optional<std::pair<std::string_view, Meta>> parse_line(std::string_view line) {
  line = codec::trim_end(line);
  if (line.empty() || line[0] == '<' || line[0] == '>' || line[0] == '#') return std::nullopt;
  // memrchr, not rfind: rfind steps back a byte at a time over the code.
  const void* mark = ::memrchr(line.data(), '#', line.size());
  if (mark == nullptr) return std::nullopt;
  const auto hash_mark = static_cast<std::size_t>(static_cast<const char*>(mark) - line.data());
  // A line's code is about 40 bytes; a longer one, only in a damaged or
  // foreign file, decodes on the heap.
  const std::string_view code = line.substr(hash_mark + 1);
  char buf[96];
  std::optional<std::string> long_bytes;
  std::string_view in;
  if (code.size() <= sizeof buf) {
    const std::size_t size = dec66_to(code, buf, sizeof buf);
    if (size == k_not_code) return std::nullopt;
    in = {buf, size};
  } else {
    long_bytes = dec66(code);
    if (!long_bytes) return std::nullopt;
    in = *long_bytes;
  }
  auto ts = codec::read_varint64(in);
  if (!ts) return std::nullopt;
  auto len = codec::read_varint64(in);
  if (!len) return std::nullopt;
  auto hash = codec::read_varint128(in);
  if (!hash) return std::nullopt;
  return std::pair{line.substr(0, hash_mark), Meta{{*ts, *len}, *hash}};
}

}  // namespace yarra::change
