#pragma once
// The records a run keeps for the next one: every change cache it compared
// (the glossary's first, then one per language) and the source map.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/change/change.h"
#include "src/source_map.h"
#include "src/written.h"

namespace yarra {

class RunRecords {
 public:
  // A language's folder and the path of its folder snapshot.
  struct Tree {
    std::string dir;
    std::string snapshot;
  };

  RunRecords() = default;
  // `diff_li`: the glossary's Diff first, then the languages' Diffs, which
  // `lang_diff` indexes by language. `trees`: the languages whose folders
  // were walked, whose snapshots a save takes anew.
  RunRecords(std::vector<change::Diff> diff_li, std::map<std::uint32_t, std::size_t> lang_diff, SourceMap src,
             std::vector<Tree> trees = {})
      : diff_li_(std::move(diff_li)),
        lang_diff_(std::move(lang_diff)),
        src_(std::move(src)),
        trees_(std::move(trees)) {}

  const std::vector<change::Diff>& diffs() const { return diff_li_; }
  SourceMap& src() { return src_; }
  const SourceMap& src() const { return src_; }

  // After a stream that ended well: every cache and the source map, with
  // the translations written recorded as known, and the sources of results
  // that failed or could not be written left out of their cache so that
  // the next run sends them again. Problems are logged with target
  // yarra::save; false when one of the writes failed. When everything was
  // written and saved, the languages' folder snapshots are taken anew.
  bool save(const Received& received);

  // After a stream that broke or was interrupted: only the translations it
  // wrote go into their languages' caches and the source map; everything
  // else stays as it was, so the next run sends the same work again
  // without taking those files for hand edits.
  bool save_written(const Received& received);

  // Files the plan was to send but did not: their records go back to what
  // the last run saved, and their sources leave their cache, so that the
  // next run sends them. Problems are logged with target yarra::save.
  void unsend(const std::vector<LeftOut>& left_out);

  // The written files' Meta by path.
  using Metas = std::unordered_map<std::string_view, const change::Meta*>;

 private:
  // The written files by the index of their language's Diff.
  std::map<std::size_t, Metas> by_diff(const std::vector<Written>& written) const;

  std::vector<change::Diff> diff_li_;
  std::map<std::uint32_t, std::size_t> lang_diff_;
  SourceMap src_;
  std::vector<Tree> trees_;
};

}  // namespace yarra
