#pragma once
// Draws one progress line in place on a terminal, redrawn by a timer on the
// worker pool.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/par/task.h"

namespace yarra::progress {

class Renderer {
 public:
  // Draws nothing, ever, when `fd` is not a terminal.
  Renderer(std::uint64_t len, int fd);
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  // Stops the timer and leaves the bar as last drawn, on a line of its own.
  ~Renderer();

  void inc();
  void set_msg(std::string msg);
  // Writes `line` above the bar.
  void println(std::string_view line);
  // Completes the bar with `msg`, stops the timer and draws a last time.
  void finish(std::string msg);

  std::string msg() const;

 private:
  using Clock = std::chrono::steady_clock;

  void tick_loop();
  void stop_timer();
  // Draws unless the last draw is too recent; the next tick catches up.
  void draw_if_due();
  void draw();
  std::string line_now();
  void write_out(std::string_view data) const;

  mutable std::mutex mu_;
  std::condition_variable wake_;
  par::Task<void> timer_;
  const int fd_;
  const bool tty_;
  const bool color_;
  const Clock::time_point start_ = Clock::now();
  Clock::time_point last_draw_{};
  std::uint64_t pos_ = 0;
  const std::uint64_t len_;
  std::string msg_;
  std::size_t frame_ = 0;
  bool stopping_ = false;
  bool finished_ = false;
};

}  // namespace yarra::progress
