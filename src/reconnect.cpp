/*
 * Paces reconnections by a count of fruitless connections that a fruitful one resets, and reads
 * the silence limit from the environment at each call.
 */
#include "src/reconnect.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "lib/codec/quote.h"

namespace yarra {

std::chrono::milliseconds Backoff::next(bool fruitful) {
  if (fruitful) {
    fruitless_ = 0;
    return std::chrono::milliseconds(0);
  }
  if (++fruitless_ >= k_max_fruitless)
    throw std::runtime_error(
        fmt::format("the service ended the result stream {} times in a row without sending a new result; giving up",
                    k_max_fruitless));
  // The count is 1 to 7 here: 50, 100, 200 up to 1600 ms, then 3200 cut to 2000.
  return std::min(std::chrono::milliseconds(50 << (fruitless_ - 1)), std::chrono::milliseconds(2000));
}

std::chrono::seconds idle_timeout() {
  const char* value = std::getenv("YARRA_IDLE_TIMEOUT");
  if (value == nullptr) return std::chrono::minutes(15);
  const std::string_view txt(value);
  std::uint32_t secs = 0;
  auto [end, ec] = std::from_chars(txt.data(), txt.data() + txt.size(), secs);
  // An empty value, a minus sign or an overflow sets ec; "15s" parses as 15 but leaves end before
  // the s.
  if (ec != std::errc() || end != txt.data() + txt.size() || secs == 0)
    throw std::runtime_error("YARRA_IDLE_TIMEOUT must be a whole number of seconds above 0, not " + codec::quote(txt));
  return std::chrono::seconds(secs);
}

}  // namespace yarra
