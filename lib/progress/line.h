#pragma once
// One progress line: message, bar, percentage, spinner, elapsed time and
// the estimated time left.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace yarra::progress {

struct LineInput {
  std::uint64_t pos = 0;
  std::uint64_t len = 0;
  std::chrono::nanoseconds elapsed{0};
  std::string_view msg;      // shown as given: the caller removes control characters
  std::string_view spinner;  // one frame, or " " once finished
  bool color = false;        // ANSI colours for the bar and the spinner
};

struct Line {
  std::string txt;
  std::size_t cols = 0;  // display columns of txt
};

// The line for a terminal `width` columns wide, never wider than that.
Line format_line(const LineInput& in, std::size_t width);

// Whole percent done: 0 to 100, truncated; a bar of length 0 is done.
unsigned percent(std::uint64_t pos, std::uint64_t len);
// "01:02:03", and "2d 01:02:03" from one day on.
std::string fmt_elapsed(std::chrono::nanoseconds elapsed);
// The time left at the average rate so far, as "12s", "3m", "2h" or "1d".
std::string fmt_eta(std::uint64_t pos, std::uint64_t len, std::chrono::nanoseconds elapsed);

}  // namespace yarra::progress
