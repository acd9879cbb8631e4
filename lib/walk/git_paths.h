#pragma once
// Where git keeps the ignore rules that apply beyond a tree's own files.
#include <optional>
#include <string>

namespace yarra::walk {

// The work-tree root that holds the absolute directory `dir` (the nearest
// directory at or above it with a ".git" entry), if any.
std::optional<std::string> work_tree_root(const std::string& dir);

// The repository's exclude file for the work tree at `root`.
std::string exclude_file(const std::string& root);

// The user's global excludes file: core.excludesFile from the user's git
// configuration, else the default under the XDG configuration directory.
// Empty when there is no home directory to look in.
std::string global_excludes_file();

}  // namespace yarra::walk
