/*
 * Passes steps, printed lines and messages on to a Renderer, letting through at most one note for
 * each change of the wall-clock second.
 */
#include "lib/progress/bar.h"

#include <algorithm>

#include "lib/progress/renderer.h"

namespace yarra::progress {
namespace {

// Seconds since 1970 as an unsigned 32-bit range; earlier clocks count as 0.
std::uint64_t wall_second(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  if (secs <= 0) return 0;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(secs), 0xFFFF'FFFFu);
}

}  // namespace

Bar::Bar(std::uint64_t len, int fd, WallClock now) : bar_(std::make_unique<Renderer>(len, fd)), now_(std::move(now)) {}

Bar::~Bar() = default;

void Bar::step() { bar_->inc(); }

void Bar::note(std::string msg) {
  std::uint64_t sec = wall_second(now_());
  // last_sec_ starts at 0, so a note at second 0 is dropped too. The test is for equality: a clock
  // set back also lets a note through.
  if (sec == last_sec_) return;
  last_sec_ = sec;
  bar_->set_msg(std::move(msg));
}

void Bar::print(const std::string& line) { bar_->println(line); }

void Bar::end(std::string msg) { bar_->finish(std::move(msg)); }

std::string Bar::msg() const { return bar_->msg(); }

}  // namespace yarra::progress
