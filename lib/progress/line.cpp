/*
 * Builds the text of a progress line from a position, a length and an elapsed time. format_line
 * measures the parts around the bar first, gives the bar the columns that remain, then joins the
 * segments in order and cuts them to the given width. The functions share no state: the result
 * depends on the arguments alone.
 */
#include "lib/progress/line.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "lib/progress/width.h"

namespace yarra::progress {
namespace {

constexpr std::string_view k_green = "\x1b[32m";
constexpr std::string_view k_gray = "\x1b[90m";
constexpr std::string_view k_yellow = "\x1b[33m";
constexpr std::string_view k_reset = "\x1b[0m";

struct Segment {
  std::string txt;
  std::string_view color;
};

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t k = 0; k < n; ++k) out += s;
  return out;
}

// Fraction done in [0, 1]; past the end counts as done.
double fraction(std::uint64_t pos, std::uint64_t len) {
  if (len == 0 || pos >= len) return 1.0;
  return static_cast<double>(pos) / static_cast<double>(len);
}

}  // namespace

unsigned percent(std::uint64_t pos, std::uint64_t len) {
  if (len == 0 || pos >= len) return 100;
  // The product pos * 100 no longer fits 64 bits once pos passes about 1.8e17, so it is taken in
  // 128 bits. The division truncates: 2 of 3 gives 66.
  __extension__ using u128 = unsigned __int128;
  return static_cast<unsigned>(static_cast<u128>(pos) * 100 / len);
}

std::string fmt_elapsed(std::chrono::nanoseconds elapsed) {
  // A negative duration shows as 00:00:00.
  auto total = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  auto days = total / 86400;
  auto rest = total % 86400;
  char hms[16];
  std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return days > 0 ? std::to_string(days) + "d " + hms : std::string(hms);
}

std::string fmt_eta(std::uint64_t pos, std::uint64_t len, std::chrono::nanoseconds elapsed) {
  double left = 0;
  if (pos > 0 && pos < len) {
    double spent = std::chrono::duration<double>(elapsed).count();
    // Time per unit done times the units left: 5 of 10 after 10 s gives 10 / 5 * 5 = 10 s.
    left = std::max(0.0, spent / static_cast<double>(pos) * static_cast<double>(len - pos));
  }
  struct Unit {
    double secs;
    char letter;
  };
  // Largest unit first, since the first one that fits wins; 7300 s gives "2h", the rest dropped.
  constexpr Unit units[] = {{86400, 'd'}, {3600, 'h'}, {60, 'm'}};
  for (const auto& u : units)
    if (left >= u.secs) return std::to_string(static_cast<std::uint64_t>(left / u.secs)) + u.letter;
  return std::to_string(static_cast<std::uint64_t>(left)) + 's';
}

Line format_line(const LineInput& in, std::size_t width) {
  std::string head = std::string(in.msg) + " ";
  std::string tail = " " + std::to_string(percent(in.pos, in.len)) + "% ";
  std::string times = " " + fmt_elapsed(in.elapsed) + " ETA " + fmt_eta(in.pos, in.len, in.elapsed);
  std::size_t rest = display_width(head) + display_width(tail) + display_width(in.spinner) + display_width(times);
  // The widths are unsigned, so a plain subtraction would wrap on a narrow terminal.
  std::size_t bar_cols = width > rest ? width - rest : 0;

  auto done = static_cast<std::size_t>(fraction(in.pos, in.len) * static_cast<double>(bar_cols));
  done = std::min(done, bar_cols);
  std::string filled = repeat("=", done);
  std::size_t todo = bar_cols - done;
  // The tip takes one of the columns still to do, which keeps the bar at bar_cols.
  if (todo > 0) {
    filled += ">";
    --todo;
  }

  std::vector<Segment> segs;
  segs.push_back({std::move(head), {}});
  segs.push_back({std::move(filled), k_green});
  segs.push_back({repeat("─", todo), k_gray});
  segs.push_back({std::move(tail), {}});
  segs.push_back({std::string(in.spinner), k_yellow});
  segs.push_back({std::move(times), {}});

  Line line;
  for (const auto& seg : segs) {
    std::size_t cols = 0;
    // Each part fits what is left, so line.cols never passes width and the subtraction cannot
    // wrap.
    std::string_view part = cut_to_width(seg.txt, width - line.cols, cols);
    bool paint = in.color && !seg.color.empty() && !part.empty();
    if (paint) line.txt += seg.color;
    line.txt += part;
    if (paint) line.txt += k_reset;
    line.cols += cols;
    // After a cut, a later and shorter segment might still fit; stopping keeps it from following
    // the gap.
    if (part.size() < seg.txt.size()) break;
  }
  return line;
}

}  // namespace yarra::progress
