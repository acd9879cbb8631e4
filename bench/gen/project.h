#pragma once
// A synthetic documentation project for the benchmarks: the same tree of
// pages in every language, with the settings, and, unless only the sources
// are asked for, the change caches and source map of a run that translated
// everything, so that the next run finds nothing to do.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gen {

struct ProjectOptions {
  std::size_t md_files = 1000;                          // Markdown pages per language
  std::vector<std::string> langs = {"en", "zh", "ja"};  // the first is the source
  double size_kib = 2.0;                                // mean page size: 0.5 to 1.5 times this
  std::uint64_t seed = 1;
  bool sources_only = false;  // the first language alone, no caches: a first run
  bool with_skipped = true;   // files a scan must pass over
  unsigned threads = 0;       // 0: one per processor
};

struct ProjectStats {
  std::size_t pages = 0;           // .md and .yml files per language
  std::uint64_t source_bytes = 0;  // their bytes in the source language
  std::size_t files = 0;           // every file written
};

// Fills `dir`, which must be missing or empty but for a .git folder (the
// project's .gitignore counts only in a git work tree). Every file gets
// the same modification time in the past; the folder snapshots are taken a
// second after the last folder changed. Throws std::system_error or
// std::invalid_argument for a language code yarra does not know.
ProjectStats write_project(const std::string& dir, const ProjectOptions& options);

}  // namespace gen
