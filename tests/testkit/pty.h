#pragma once
// A pseudo-terminal whose output is collected until this end closes it.
#include <string>
#include <thread>

namespace yarra::testkit {

class Pty {
 public:
  // `cols` by `rows`; throws std::runtime_error when none can be opened.
  explicit Pty(unsigned short cols, unsigned short rows = 24);
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty();

  // The terminal end, for a writer (or a child's standard error) to use.
  int fd() const { return slave_; }

  // Everything written, once the writers are done (a child that had the
  // terminal has exited); the terminal turns "\n" into "\r\n".
  std::string output();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::thread reader_;
  std::string out_;
};

}  // namespace yarra::testkit
