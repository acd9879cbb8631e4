#pragma once
// The per-language change state of one run.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/change/change.h"
#include "lib/par/task.h"
#include "src/lang_dirs.h"

namespace yarra {

// Views of the paths of the language's Diff, which LangStates keeps for the run.
struct State {
  std::vector<std::string_view> changed;    // new or with new content since the last run
  std::vector<std::string_view> unchanged;  // same content as cached
};

// Whether a file name has the extension "md", "mdx" or "yml": the part after the
// last ".", where a name whose only "." is its first character has none.
bool is_md_yml(std::string_view name);

class LangStates {
 public:
  LangStates(std::string hash_dir, std::vector<change::Diff> diff_li, std::string root);
  LangStates(const LangStates&) = delete;
  LangStates& operator=(const LangStates&) = delete;
  // Waits for the states still being computed in the background.
  ~LangStates() = default;

  // Starts computing the states of `langs` in the background, all at once.
  // get() hands them out exactly as if it computed them on first use: in
  // diff_li they come in the order they are first asked for, a failure is
  // logged when get() is asked, and a language never asked for is dropped.
  void prefetch(const std::vector<std::uint32_t>& langs);

  // The state of `lang`, computed on first use from the md and yml files of
  // its directory; nullptr (after an ERROR event) when the comparison fails.
  // A failed language is tried again on the next call; until it succeeds,
  // its cache is kept in diff_li as it was.
  State* get(std::uint32_t lang);
  // The Diff of a language get() gave a state for, else null.
  const change::Diff* diff_of(std::uint32_t lang) const;

  std::string hash_dir;
  bool look_only = false;                          // leave the times of unchanged files alone
  std::vector<change::Diff> diff_li;               // every Diff of the run, in order computed
  std::map<std::uint32_t, std::size_t> lang_diff;  // language -> its Diff in diff_li
  std::string root;
  LangDirs dirs;  // the folder of each language below root
  std::map<std::uint32_t, State> state_map;

 private:
  struct Computed {
    State state;
    change::Diff diff;
  };
  // Throws what the scan or the comparison threw.
  // Puts the language's Diff into diff_li, in the place of one kept before.
  void keep_diff(std::uint32_t lang, change::Diff diff);
  static Computed compute(const std::string& dir, const std::string& hash_dir, std::uint32_t lang, unsigned threads,
                          bool look_only);

  std::map<std::uint32_t, par::Task<Computed>> prefetched_;
};

}  // namespace yarra
