#pragma once
// Per rule: the source files to translate, the edited translations to
// report, and the translations whose source is gone.
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ft/from_to.h"
#include "proto_tran/msg.h"
#include "src.h"
#include "state.h"
#include "tran_yml.h"

namespace yarra {

using Pending = std::unordered_map<ft::FromTo, std::vector<proto_tran::RelTxt>, ft::FromToHash>;

// The text of a file with line ends and trailing white space normalised.
// Throws std::system_error (also for text that is not UTF-8).
std::string fmt_read(const std::string& path);

// Never fails: every error inside is logged with target yarra::scan_tran.
void scan_tran(TranRule rule, const Src& src, Pending& pending, std::vector<proto_tran::UpdateLi>& update_li,
               const std::set<std::uint32_t>& term_changed, Get& get);

}  // namespace yarra
