/*
 * Keeps a progress line up to date on a terminal. Callers change the position or the message, and
 * a timer task redraws at a fixed pace so that the spinner and the times move between changes. The
 * mutex mu_ guards the changing state and also the writes, so output from the timer and from
 * callers does not interleave. Without a terminal no timer is started and nothing is written.
 */
#include "lib/progress/renderer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "lib/fsio/fsio.h"
#include "lib/progress/line.h"
#include "lib/progress/width.h"

namespace yarra::progress {
namespace {

using namespace std::chrono_literals;

constexpr auto k_tick_every = 200ms;
constexpr auto k_min_gap = 50ms;  // at most 20 draws a second
constexpr std::string_view k_erase_to_eol = "\x1b[K";
constexpr std::string_view k_spinner_frames[] = {"⠁", "⠁", "⠉", "⠙", "⠚", "⠒", "⠂", "⠂", "⠒", "⠲",
                                                 "⠴", "⠤", "⠄", "⠄", "⠤", "⠠", "⠠", "⠤", "⠦", "⠖",
                                                 "⠒", "⠐", "⠐", "⠒", "⠓", "⠋", "⠉", "⠈", "⠈"};

bool wants_color() {
  const char* no_color = std::getenv("NO_COLOR");
  return no_color == nullptr || *no_color == '\0';
}

std::size_t term_width(int fd) {
  // The size stays zero if the call fails, and a terminal may report zero columns; both fall back
  // to 80.
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

Renderer::Renderer(std::uint64_t len, int fd) : fd_(fd), tty_(isatty(fd) == 1), color_(wants_color()), len_(len) {
  if (!tty_) return;
  {
    std::lock_guard lock(mu_);
    draw();
  }
  // Started last, after the first draw, since the task uses the members from another thread.
  timer_ = par::spawn([this] { tick_loop(); });
}

Renderer::~Renderer() {
  stop_timer();
  std::lock_guard lock(mu_);
  if (tty_ && !finished_) write_out("\n");
  finished_ = true;
}

void Renderer::inc() {
  std::lock_guard lock(mu_);
  ++pos_;
  draw_if_due();
}

void Renderer::set_msg(std::string msg) {
  std::lock_guard lock(mu_);
  msg_ = std::move(msg);
  draw_if_due();
}

void Renderer::println(std::string_view line) {
  std::lock_guard lock(mu_);
  if (!tty_) return;
  // Goes back to the first column and erases the bar, so that the printed line takes its place.
  std::string out = finished_ ? "" : "\r" + std::string(k_erase_to_eol);
  out += printable(line, "\t");
  out += "\n";
  // Once finished the bar already sits on its own line above.
  if (!finished_) {
    out += "\r" + line_now();
    last_draw_ = Clock::now();
  }
  write_out(out);
}

void Renderer::finish(std::string msg) {
  // Must come before the lock: stop_timer takes mu_ itself, and the timer needs mu_ to end.
  stop_timer();
  std::lock_guard lock(mu_);
  if (finished_) return;
  pos_ = len_;
  msg_ = std::move(msg);
  // Set before line_now, which then shows a blank instead of a spinner frame.
  finished_ = true;
  if (tty_) write_out("\r" + line_now() + "\n");
}

std::string Renderer::msg() const {
  std::lock_guard lock(mu_);
  return msg_;
}

void Renderer::tick_loop() {
  std::unique_lock lock(mu_);
  // The wait releases mu_ while it sleeps and holds it again for the draw; true means stopping.
  while (!wake_.wait_for(lock, k_tick_every, [this] { return stopping_; })) {
    ++frame_;
    draw();
  }
}

void Renderer::stop_timer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (timer_.valid()) timer_.get();
}

void Renderer::draw_if_due() {
  if (Clock::now() - last_draw_ >= k_min_gap) draw();
}

void Renderer::draw() {
  // Callers hold mu_ here, as they do for line_now.
  if (!tty_ || finished_) return;
  write_out("\r" + line_now());
  last_draw_ = Clock::now();
}

std::string Renderer::line_now() {
  std::size_t width = term_width(fd_);
  // Must outlive the use of `in`, which holds a view of it.
  std::string shown_msg = printable(msg_);
  LineInput in;
  in.pos = pos_;
  in.len = len_;
  in.elapsed = Clock::now() - start_;
  in.msg = shown_msg;
  in.spinner = finished_ ? std::string_view(" ") : k_spinner_frames[frame_ % std::size(k_spinner_frames)];
  in.color = color_;
  Line line = format_line(in, width);
  // A line that fills the width leaves the cursor in the last column, where
  // erasing would wipe the last character; there is nothing left to erase.
  if (line.cols < width) line.txt += k_erase_to_eol;
  return line.txt;
}

// A terminal that takes no more output leaves the bar undrawn, no more.
void Renderer::write_out(std::string_view data) const { fsio::try_write_all(fd_, data); }

}  // namespace yarra::progress
