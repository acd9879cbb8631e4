/*
 * Puts words to the reasons in a plan, counts its deletions and carries them out. The same words
 * serve the log here and the reports.
 */
#include "src/plan.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "lib/fsio/fsio.h"
#include "lib/langs/lang.h"
#include "lib/loginit/loginit.h"

namespace yarra {

// The switch has no default, which lets a compiler warn about an enumerator without a name; the
// empty text is for values outside the enum.
std::string_view name_of(SendReason reason) {
  switch (reason) {
    case SendReason::New: return "new";
    case SendReason::Changed: return "changed";
    case SendReason::GlossaryChanged: return "glossary changed";
    case SendReason::Missing: return "translation missing";
  }
  return "";
}

std::string_view name_of(DeleteReason reason) {
  switch (reason) {
    case DeleteReason::SourceGone: return "source gone";
    case DeleteReason::ClaimedElsewhere: return "claimed by another rule";
  }
  return "";
}

std::size_t Plan::deletion_count() const {
  std::size_t n = 0;
  for (const auto& pair : pairs) n += pair.deletions.size();
  return n;
}

void delete_planned(const Plan& plan, const std::string& workdir) {
  auto log = loginit::get("yarra::scan_tran");
  for (const auto& pair : plan.pairs) {
    for (const auto& deletion : pair.deletions) {
      // The plan's path is relative to the language's folder, which lang.yml may have renamed.
      const std::string rel = fsio::join(plan.dirs.folder(deletion.lang), deletion.rel);
      if (::unlink(fsio::join(workdir, rel).c_str()) != 0) {
        // Built for its message and not thrown, so the loop goes on. A file that is already gone
        // is logged as an error too.
        std::system_error e(errno, std::generic_category(), "remove " + fsio::join(workdir, rel));
        SPDLOG_LOGGER_ERROR(log, "{}", e.what());
      } else {
        SPDLOG_LOGGER_INFO(log, "deleted {} ({})", rel, name_of(deletion.reason));
      }
    }
  }
}

}  // namespace yarra
