/*
 * Splits what read() gives into lines: next() searches the buffer for a line feed and calls fill()
 * only once the buffer is used up.
 */
#include "lib/change/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace yarra::change {

LineReader::Fill LineReader::fill() {
  for (;;) {
    ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n < 0 && errno == EINTR) continue;
    pos_ = 0;
    end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (n < 0) return Fill::Error;
    return n == 0 ? Fill::End : Fill::Data;
  }
}

bool LineReader::next(std::string& line) {
  line.clear();
  if (done_) return false;
  for (;;) {
    if (pos_ == end_) {
      Fill got = fill();
      if (got != Fill::Data) {
        done_ = true;
        // A read error loses the partial line; the end of the file ends it.
        return got == Fill::End && !line.empty();
      }
    }
    const char* start = buf_ + pos_;
    auto* lf = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
    if (!lf) {
      // The line goes on in the next buffer, so its length is not bound by the buffer's.
      line.append(start, end_ - pos_);
      pos_ = end_;
      continue;
    }
    line.append(start, static_cast<std::size_t>(lf - start));
    pos_ = static_cast<std::size_t>(lf - buf_) + 1;
    // Checked on the joined line, so a carriage return that ended the previous buffer goes too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
}

}  // namespace yarra::change
