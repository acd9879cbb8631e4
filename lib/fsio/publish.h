#pragma once
// Putting a whole file in place in an open directory, so that the name
// never shows a partly written file: not after a failed write, nor after
// the process was killed in the middle of one.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace yarra::fsio {

// A new file is written unnamed (O_TMPFILE) and linked in once whole: a
// write cut short leaves nothing behind, and it costs no rename. A file
// already there is replaced by a rename from a temporary name beside it;
// after one, the next name is looked at before writing, as the files of a
// tree translated before come in runs.
// Where the file system or the kernel refuses the unnamed way, every file
// goes through a temporary name. Not for use by two threads at once.
class Publisher {
 public:
  // Writes `data` as `name` in `dir` and gives the file's status after
  // writing; nothing when `dir` was removed since it was opened. Throws
  // std::system_error naming `shown`: ELOOP for a symbolic link at `name`.
  std::optional<struct stat> write(int dir, const std::string& name, std::string_view data, const std::string& shown);

  // The unnamed way is used: for tests and benchmarks.
  bool unnamed() const { return unnamed_; }
  // Never tries the unnamed way: as where the file system refuses it.
  void refuse_unnamed() { unnamed_ = false; }

 private:
  enum class Linked { Yes, Taken, Refused };
  Linked link(int fd, int dir, const std::string& name);

  bool unnamed_ = true;
  bool through_proc_ = false;  // linkat(AT_EMPTY_PATH) was refused
  bool taken_ = false;         // the last name written was already there
};

}  // namespace yarra::fsio
