#pragma once
// A log line of the service names the statement that wrote it.
#include <fmt/format.h>

#include <string_view>

namespace yarra::serve {

constexpr std::string_view source_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace yarra::serve

#define SERVE_LOG(log, ...) \
  (log)(::fmt::format("{}:{}: ", ::yarra::serve::source_name(__FILE__), __LINE__) + ::fmt::format(__VA_ARGS__))
