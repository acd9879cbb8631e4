#pragma once
// .yarran/journal: the translations the stream wrote, one line each,
// appended as it writes. A run that dies before it saves (kill -9, a power
// cut) leaves it behind, and the next run folds it into the caches and the
// source map, so it does not take yarra's own output for hand edits.
#include <cstdint>
#include <string>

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

  // Closes and removes the journal: everything in it is saved.
  void remove();

 private:
  std::string path_;
  fsio::Fd fd_;
  std::string held_;
};

// Folds a journal left behind into the language caches and the source map,
// then removes it; nothing happens without one. A torn last line is
// ignored. Throws std::system_error or yml::Error.
void fold_journal(const std::string& workdir);

// The same into copies of the records kept in `records_dir` (its hash/lang
// caches and src.yml), leaving the journal in place; false without one.
bool fold_journal_into(const std::string& workdir, const std::string& records_dir);

// Removes the temporary files that an interrupted save left in .yarran.
void remove_stale_temporaries(const std::string& workdir);

}  // namespace yarra
