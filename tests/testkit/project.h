#pragma once
// A temporary documentation project: its settings and files, and views of
// what a run left on disk.
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

#include "tests/testkit/testkit.h"

namespace yarra::testkit {

// A file as found: its bytes and its modification time.
struct Stamp {
  std::string bytes;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

std::ostream& operator<<(std::ostream& os, const Stamp& stamp);

class Project {
 public:
  // The project lives one level below the temporary directory, so that a
  // write that escapes it can still be seen.
  explicit Project(std::string_view tran_yml);

  std::string path(std::string_view rel) const;
  void write(std::string_view rel, std::string_view data) const;
  std::string read(std::string_view rel) const;
  bool exists(std::string_view rel) const;
  void remove(std::string_view rel) const;

  // Every file of the project, by path relative to it.
  std::map<std::string, Stamp> files() const;
  // The record files alone: the caches and the source map.
  std::map<std::string, Stamp> records() const;

  TempDir tmp;
  std::string root;
};

}  // namespace yarra::testkit
