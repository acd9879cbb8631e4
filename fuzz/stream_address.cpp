// The stream address on arbitrary base and token (split at the first line
// feed): either the base is refused with std::invalid_argument, or the
// address is the base with its scheme swapped, then "tran-" and the token
// in unpadded base64url that decodes back to it.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/codec/base64.h"
#include "src/recv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t nl = in.find('\n');
  std::string_view base = in.substr(0, nl);
  std::string_view token = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  std::string address;
  try {
    address = yarra::stream_address(base, token);
  } catch (const std::invalid_argument&) {
    if (base.size() >= 7 && base.starts_with("https://")) std::abort();
    return 0;
  }
  std::string_view rest = base.starts_with("https://") ? base.substr(8) : base.substr(7);
  std::string_view scheme = base.starts_with("https://") ? "wss://" : "ws://";
  std::string head = std::string(scheme) + std::string(rest) + "tran-";
  if (!std::string_view(address).starts_with(head)) std::abort();
  std::string_view code = std::string_view(address).substr(head.size());
  if (code.find('=') != std::string_view::npos) std::abort();
  auto back = yarra::codec::base64url_decode(code);
  if (!back || *back != token) std::abort();
  return 0;
}
