#pragma once
// .yarran/journal: the translations the stream wrote, one line each,
// appended as it writes. A run that dies before it saves (kill -9, a power
// cut) leaves it behind, and the next run folds it into the caches and the
// source map, so it does not take yarra's own output for hand edits.
//
// Before a writer writes, it also announces what each file is about to
// hold (its size and hash): a run that dies between writing a file and
// journaling it leaves the announcement, and the next run takes the file
// as its own if, and only if, it holds exactly that text.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/fsio/fsio.h"
#include "src/source_map.h"
#include "src/written.h"

namespace yarra {

class Journal {
 public:
  // Opens the journal of the project for appending, creating it.
  // Throws std::system_error.
  explicit Journal(const std::string& workdir);

  // One line for a translation written from the source `record`, held
  // until flush().
  void add(const Written& written, const SourceRecord& record);
  // Appends the lines held in one write. Throws std::system_error.
  void flush();

  // One line into `lines` for a translation about to be written from the
  // source `record`: `about` has the size and hash of its text, no time.
  static void announce(std::string& lines, const Written& about, const SourceRecord& record);
  // Appends `lines` in one write; for any thread. Throws std::system_error.
  void append(std::string_view lines);

  // Closes and removes the journal: everything in it is saved.
  void remove();

 private:
  std::string path_;
  fsio::Fd fd_;
  std::mutex writing_;  // the writers announce while the stream journals
  std::string held_;
};

// Folds a journal left behind into the language caches and the source map,
// then removes it; nothing happens without one. A torn last line is
// ignored; an announced file that was not journaled counts when it holds
// the announced text, and is judged as any other file when it does not.
// Throws std::system_error, yml::Error or LangDirsError.
void fold_journal(const std::string& workdir);

// The same into copies of the records kept in `records_dir` (its hash/lang
// caches and src.yml), leaving the journal in place; false without one.
bool fold_journal_into(const std::string& workdir, const std::string& records_dir);

// Removes the temporary files that an interrupted save left in .yarran.
void remove_stale_temporaries(const std::string& workdir);

}  // namespace yarra
