#pragma once
// Glossaries: .yarran/term/<code>.yml.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/change/change.h"
#include "lib/proto_tran/msg.h"
#include "lib/yml/yml.h"

namespace yarra::term {

// The languages whose glossary file is in the `changed` list of `diff`.
std::set<std::uint32_t> changed(const change::Diff& diff);

// Every glossary of the project that has entries, in listing order.
// Throws std::system_error or yml::Error.
std::vector<proto_tran::Term> load(const std::string& workdir);

// The glossary text of the file `path` for the language `lang`; warnings
// about keys that are no section go to standard error. Throws yml::Error.
proto_tran::Term parse(std::string_view txt, const std::string& path, std::uint32_t lang);

// Appends the section's string pairs with a non-empty key.
void kv(const yml::Node& section, std::vector<std::string>& key_li, std::vector<std::string>& val_li);

}  // namespace yarra::term
