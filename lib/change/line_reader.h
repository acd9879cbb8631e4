#pragma once
// Lines of a file read through an 8 KiB buffer.
#include <cstddef>
#include <string>

namespace yarra::change {

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its line feed (and a carriage return before it).
  // False at the end of the file and at the first read error, which ends the
  // reading as if the file ended there.
  bool next(std::string& line);

 private:
  enum class Fill { Data, End, Error };
  Fill fill();

  int fd_;
  bool done_ = false;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  char buf_[8192];
};

}  // namespace yarra::change
