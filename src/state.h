#pragma once
// The per-language change state of one run.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/change/change.h"
#include "lib/par/task.h"
#include "src/lang_dirs.h"
#include "src/run_records.h"
#include "src/source_map.h"

namespace yarra {

// Views of the paths of the language's Diff, which LangStates keeps for the run.
struct State {
  std::vector<std::string_view> changed;    // new or with new content since the last run
  std::vector<std::string_view> unchanged;  // same content as cached
};

// Whether a file name has the extension "md", "mdx" or "yml": the part after the
// last ".", where a name whose only "." is its first character has none.
bool is_md_yml(std::string_view name);

// What a language's walk keeps: folders, and files that is_md_yml(). The
// folder snapshots are taken for this choice by the name below, which a
// different choice must change.
bool is_lang_entry(std::string_view name, walk::Type type);
inline constexpr std::string_view k_lang_entries = "folders; md mdx yml";

class LangStates {
 public:
  // The languages' folders are `dirs` below `root`; `hash_dir` holds one
  // cache per language. `look_only` leaves the times of unchanged files alone.
  LangStates(std::string root, LangDirs dirs, std::string hash_dir, bool look_only = false);
  LangStates(const LangStates&) = delete;
  LangStates& operator=(const LangStates&) = delete;
  // Waits for the states still being computed in the background.
  ~LangStates() = default;

  // Starts computing the states of `langs` in the background, all at once,
  // but for those with a small cache, which get() computes on its own
  // thread: starting a thread costs more than their scan. get() hands them
  // out exactly as if it computed them on first use: in diffs() they come
  // in the order they are first asked for, a failure is logged when get()
  // is asked, and a language never asked for is dropped.
  void prefetch(const std::vector<std::uint32_t>& langs);

  // The state of `lang`, computed on first use from the md and yml files of
  // its directory; nullptr (after an ERROR event) when the comparison fails.
  // A failed language is tried again on the next call; until it succeeds,
  // its cache is kept in diffs() as it was.
  State* get(std::uint32_t lang);
  // Gives `lang` a state without a walk or a Diff, as a caller that already
  // knows its files would; get() then returns it.
  void set(std::uint32_t lang, State state);

  // The Diff of a language get() gave a state for, else null.
  const change::Diff* diff_of(std::uint32_t lang) const;
  // The languages' Diffs, in the order computed.
  const std::vector<change::Diff>& diffs() const { return diffs_; }

  const LangDirs& dirs() const { return dirs_; }
  // The directory of `lang`'s files: its folder below the root.
  std::string lang_dir(std::uint32_t lang) const;
  // The folder snapshot of `lang` beside its cache in `hash_dir`.
  static std::string snapshot_path(const std::string& hash_dir, std::uint32_t lang);

  // What the run keeps for the next one: `glossary` first, then the
  // languages' Diffs, and `src`. This object is left without Diffs.
  RunRecords take_records(change::Diff glossary, SourceMap src);

 private:
  struct Computed {
    State state;
    change::Diff diff;
  };
  // Throws what the scan or the comparison threw.
  static Computed compute(const std::string& dir, const std::string& hash_dir, std::uint32_t lang, unsigned threads,
                          bool look_only);
  // Puts the language's Diff into diffs_, in the place of one kept before.
  void keep_diff(std::uint32_t lang, change::Diff diff);

  std::string root_;
  LangDirs dirs_;
  std::string hash_dir_;
  bool look_only_;
  std::vector<change::Diff> diffs_;
  std::map<std::uint32_t, std::size_t> diff_index_;  // language -> its Diff in diffs_
  std::set<std::uint32_t> walked_;                   // the languages whose comparison succeeded
  std::map<std::uint32_t, State> states_;
  std::map<std::uint32_t, par::Task<Computed>> prefetched_;
};

}  // namespace yarra
