#include <utf8.h>
#include <cstdlib>

#include "lib/service/api_base.h"

namespace yarra::service {

const std::string& api_base() {
  static const std::string base = [] {
    const char* env = std::getenv("YARRAN_API");
    std::string value = env ? env : "";
    if (!env || !utf8::is_valid(value.begin(), value.end())) return std::string("http://127.0.0.1:5888/");
    return value;
  }();
  return base;
}

}  // namespace yarra::service
