#pragma once
// What one run will do, worked out by the scan before anything on disk
// changes: the request, the translations to delete, the existing ones
// taken over, and the records to save once the results are in.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/langs/from_to.h"
#include "lib/proto_tran/msg.h"
#include "src/lang_dirs.h"
#include "src/run_records.h"

namespace yarra {

// Why a source file is sent.
enum class SendReason { New, Changed, GlossaryChanged, Missing };
std::string_view name_of(SendReason reason);

enum class DeleteReason { SourceGone, ClaimedElsewhere };
std::string_view name_of(DeleteReason reason);

struct SendFile {
  std::string rel;
  SendReason reason;
  std::vector<std::uint32_t> targets;  // the languages asked for
};

// A source file to send as the scan saw it. Its text is read again only
// when the request is encoded, so that a run never holds every text at
// once; `size` and `key` tell whether the file still has that text.
struct SourceText {
  std::string rel;
  std::size_t size = 0;  // of the normalised text
  std::string key;       // its txt_key
};

// The files that go from one language to the same targets: one TranLi of
// the request, or several.
struct SendGroup {
  std::uint32_t from = 0;
  std::vector<std::uint32_t> to_li;  // as in TranLi: empty = every language but `from`
  std::vector<SourceText> files;
};

struct LangFile {
  std::uint32_t lang = 0;
  std::string rel;
};

struct Deletion {
  std::uint32_t lang = 0;
  std::string rel;
  DeleteReason reason;
};

// A translation yarra did not make, kept as it is and recorded as the
// translation of its source's current text.
struct Adoption {
  std::uint32_t lang = 0;
  std::string rel;
  std::string txt_key;
};

// What one language pair of one rule does.
struct PairPlan {
  std::string pattern;
  langs::FromTo pair;
  std::vector<SendFile> send;
  std::vector<LangFile> hand_edits;
  std::vector<Adoption> adoptions;
  std::vector<Deletion> deletions;
  std::uint64_t kept = 0;  // translations that stay as they are
};

struct Plan {
  // The request without its file groups, which are in `send_li`.
  proto_tran::Tran request;
  std::vector<SendGroup> send_li;
  std::uint64_t total = 0;      // results expected
  std::vector<PairPlan> pairs;  // in rule order
  // Per language, the source files claimed in this run (views of paths the
  // records keep): no result may be written over one of them.
  std::map<std::uint32_t, std::vector<std::string_view>> sources;
  RunRecords records;
  LangDirs dirs;  // the folder of each language

  bool sends() const { return !send_li.empty() || !request.update_li.empty(); }
  std::size_t deletion_count() const;
  // Nothing to send and nothing to delete.
  bool up_to_date() const { return !sends() && deletion_count() == 0; }
};

// Deletes the translations the plan deletes; each deletion is logged, and
// one that fails is logged and passed over.
void delete_planned(const Plan& plan, const std::string& workdir);

}  // namespace yarra
