/*
 * Finds ignore files by probing the file system and reading git's configuration directly, without
 * running git. One function climbs from a directory to its work tree, whose root another turns
 * into the path of the exclude file; the third works from the environment and needs neither. Paths
 * are built as text, so a returned exclude file may not exist, and no state is kept between calls.
 */
#include "lib/walk/git_paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace yarra::walk {
namespace {

// A path without a slash, or with only the leading one, yields "/", so climbing reaches the root
// and ends there.
std::string parent_of(const std::string& dir) {
  auto slash = dir.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return dir.substr(0, slash);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A plain reading of `excludesfile` in the `[core]` section: quotes and
// trailing comments removed, "~/" expanded.
std::optional<std::string> core_excludes_file(const std::string& config, const std::string& home) {
  std::ifstream in(config);
  if (!in) return std::nullopt;
  std::optional<std::string> found;
  bool in_core = false;
  std::string raw;
  while (std::getline(in, raw)) {
    std::string_view line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      auto close = line.find(']');
      // Only the bare section counts: "[Core]" turns the flag on, while a header with a
      // subsection, or without "]", turns it off until the next header.
      in_core = close != std::string_view::npos && iequals(trim(line.substr(1, close - 1)), "core");
      continue;
    }
    if (!in_core) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos || !iequals(trim(line.substr(0, eq)), "excludesfile")) continue;
    std::string_view value = trim(line.substr(eq + 1));
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
      char c = value[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && (c == '#' || c == ';')) {
        break;
      } else if (c == '\\' && i + 1 < value.size()) {
        // The escaped character is copied without being looked at, so \" does not toggle quoting
        // and \# does not start a comment.
        out += value[++i];
      } else {
        out += c;
      }
    }
    out = std::string(trim(out));
    if (out.rfind("~/", 0) == 0) out = home + out.substr(1);
    // A later entry replaces an earlier one, and an empty value still counts as set.
    found = out;
  }
  return found;
}

}  // namespace

std::optional<std::string> work_tree_root(const std::string& dir) {
  for (std::string at = dir;; at = parent_of(at)) {
    struct stat st {};
    std::string git = at == "/" ? "/.git" : at + "/.git";
    // Any kind of entry counts, since a linked work tree or submodule has a plain file here.
    if (::stat(git.c_str(), &st) == 0) return at;
    if (at == "/") return std::nullopt;
  }
}

std::string exclude_file(const std::string& root) {
  std::string git = root == "/" ? "/.git" : root + "/.git";
  struct stat st {};
  if (::stat(git.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // A linked work tree or submodule: ".git" names the git directory.
    std::ifstream in(git);
    std::string line;
    if (std::getline(in, line) && line.rfind("gitdir:", 0) == 0) {
      std::string gitdir(trim(std::string_view(line).substr(7)));
      if (!gitdir.empty() && gitdir[0] != '/') gitdir = root + "/" + gitdir;
      return gitdir + "/info/exclude";
    }
  }
  return git + "/info/exclude";
}

std::string global_excludes_file() {
  std::string home = env("HOME");
  std::string xdg = env("XDG_CONFIG_HOME");
  std::string config_dir = !xdg.empty() ? xdg : home.empty() ? "" : home + "/.config";
  std::optional<std::string> found;
  if (!config_dir.empty()) found = core_excludes_file(config_dir + "/git/config", home);
  if (!home.empty()) {
    // Read second so that its value overrides the one from the XDG directory; without an entry
    // here the earlier one stands.
    if (auto v = core_excludes_file(home + "/.gitconfig", home)) found = v;
  }
  if (found) return *found;
  return config_dir.empty() ? "" : config_dir + "/git/ignore";
}

}  // namespace yarra::walk
