#pragma once
// The folders and file names of a generated project, the same below every
// language: about 50 Markdown pages to a folder, nested one to four deep,
// a YAML table for every ten pages, and files a scan must pass over.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gen {

enum class Kind {
  Md,
  Yml,
  Png,  // the skipped kinds, by extension or name
  Txt,
  Json,
  DsStore,
  HiddenMd,   // below a hidden folder, or a hidden name
  IgnoredMd,  // below drafts/, which the project's .gitignore names
};

struct Entry {
  std::string rel;
  Kind kind;
};

struct Tree {
  std::vector<std::string> folders;  // parents before children
  std::vector<Entry> pages;          // the .md and .yml files a scan keeps
  std::vector<Entry> skipped;        // what a scan must leave out
};

// `with_skipped` false: only the pages, as in a tree of a handful of files.
Tree plan_tree(std::size_t md_files, std::uint64_t seed, bool with_skipped);

}  // namespace gen
