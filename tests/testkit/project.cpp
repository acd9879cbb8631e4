/*
 * Builds a throwaway project on disk and takes snapshots of it as maps from relative path to bytes
 * and modification time. Construction writes the settings and makes the term directory, and paths
 * given to the helpers are resolved against root. Both snapshot methods gather through add_stamp,
 * so maps taken before and after a run can be compared directly.
 */
#include "tests/testkit/project.h"

#include <sys/stat.h>

#include <filesystem>

#include "lib/fsio/fsio.h"

namespace yarra::testkit {
namespace {

namespace fs = std::filesystem;

// Adds `file` under its path relative to `root`, when it is there.
void add_stamp(std::map<std::string, Stamp>& out, const std::string& root, const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return;
  // The time is one count of nanoseconds: 2 s and 5 ns become 2000000005. A rewrite with the same
  // bytes can thus still change the stamp.
  out[fs::relative(file, root).string()] = {fsio::read_file(file.string()),
                                            st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

void add_below(std::map<std::string, Stamp>& out, const std::string& root, const std::string& dir) {
  // The iterator would throw on a missing directory; here it adds nothing.
  if (!fs::exists(dir)) return;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) add_stamp(out, root, entry.path());
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Stamp& stamp) {
  return os << stamp.bytes.size() << " bytes, mtime " << stamp.mtime_ns;
}

// root is built from tmp, so tmp must stay declared before it.
Project::Project(std::string_view tran_yml) : root(tmp / "proj") {
  write(".yarran/tran.yml", tran_yml);
  fsio::create_dirs(path(".yarran/term"));
}

std::string Project::path(std::string_view rel) const { return fsio::join(root, rel); }

void Project::write(std::string_view rel, std::string_view data) const { fsio::write_file(path(rel), data); }

std::string Project::read(std::string_view rel) const { return fsio::read_file(path(rel)); }

bool Project::exists(std::string_view rel) const { return fs::exists(path(rel)); }

void Project::remove(std::string_view rel) const { fs::remove(path(rel)); }

std::map<std::string, Stamp> Project::files() const {
  std::map<std::string, Stamp> out;
  add_below(out, root, root);
  return out;
}

std::map<std::string, Stamp> Project::records() const {
  std::map<std::string, Stamp> out;
  add_stamp(out, root, path(".yarran/src.yml"));
  add_below(out, root, path(".yarran/hash"));
  return out;
}

}  // namespace yarra::testkit
