#pragma once
// Per rule: the source files to translate, the edited translations to
// report, the existing translations to take over, and the translations
// whose source is gone. Nothing on disk changes here.
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/langs/from_to.h"
#include "lib/proto_tran/msg.h"
#include "src/plan.h"
#include "src/source_map.h"
#include "src/state.h"
#include "src/tran_yml.h"

namespace yarra {

using Pending = std::unordered_map<langs::FromTo, std::vector<SourceText>, langs::FromToHash>;

// The text of a file with line ends and trailing white space normalised.
// Throws std::system_error (also for text that is not UTF-8).
std::string read_normalised(const std::string& path);

// What one rule found.
struct RuleScan {
  std::vector<PairPlan> pairs;
  Pending pending;  // the files to send, by the languages they go to
  std::vector<proto_tran::UpdateLi> update_li;
  // Per pair, its source language and the source files it claimed.
  std::vector<std::pair<std::uint32_t, std::vector<std::string_view>>> claimed;
};

// Takes the rule's files out of the states of `get`. Never fails: every
// error inside is logged with target yarra::scan_tran.
RuleScan scan_tran(const TranRule& rule, const SourceMap& src, const std::set<std::uint32_t>& term_changed,
                   LangStates& get);

}  // namespace yarra
