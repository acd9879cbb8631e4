#pragma once
// How long the result stream bears with a service that stops delivering:
// the pauses between reconnections, when to give up, and how long a
// connection may stay silent.
#include <chrono>
#include <cstdint>

namespace yarra {

class Backoff {
 public:
  // After this many connections in a row without a new result, give up.
  static constexpr unsigned k_max_fruitless = 8;

  // Called when a connection ended without the end marker; `fruitful` says
  // whether it brought a new result. Gives the pause before connecting
  // again: none after a fruitful connection, otherwise 50 ms doubling up
  // to 2 s. Throws std::runtime_error once the stream is given up.
  std::chrono::milliseconds next(bool fruitful);

 private:
  unsigned fruitless_ = 0;
};

// How long a connection may go without a message (or an answer to its
// upgrade or close) before the run fails: YARRA_IDLE_TIMEOUT seconds, 900 by default. Throws std::runtime_error for
// a value that is not a positive whole number.
std::chrono::seconds idle_timeout();

}  // namespace yarra
