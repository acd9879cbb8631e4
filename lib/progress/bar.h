#pragma once
// The progress bar of the result stream, drawn on standard error.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace yarra::progress {

class Renderer;

// The wall clock that decides whether a note is shown; replaceable in tests.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

class Bar {
 public:
  // A bar of length `len` drawn on `fd`; nothing at all is drawn when `fd`
  // is not a terminal. Starts the 200 ms redraw timer.
  explicit Bar(std::uint64_t len, int fd = 2, WallClock now = std::chrono::system_clock::now);
  Bar(const Bar&) = delete;
  Bar& operator=(const Bar&) = delete;
  // Without end(), the bar stays as it is, without the final message.
  ~Bar();

  void step();
  // Makes `msg` the message, unless a message was already shown in this
  // wall-clock second.
  void note(std::string msg);
  // A line above the bar that stays on the terminal.
  void print(const std::string& line);
  // Completes the bar with a final message and stops the timer.
  void end(std::string msg);

  // The message the bar shows.
  std::string msg() const;

 private:
  std::unique_ptr<Renderer> bar_;
  WallClock now_;
  std::uint64_t last_sec_ = 0;
};

}  // namespace yarra::progress
