#pragma once
// Glossaries: .yarran/term/<code>.yml.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "change/change.h"
#include "proto_tran/msg.h"
#include "yml/yml.h"

namespace yarra::term {

// The languages whose glossary file is in the `changed` list of `diff`.
std::set<std::uint32_t> changed(const change::Diff& diff);

// Every glossary of the project that has entries, in listing order.
// Throws std::system_error or yml::Error.
std::vector<proto_tran::Term> load(const std::string& workdir);

// Appends the section's string pairs with a non-empty key.
void kv(const yml::Node& section, std::vector<std::string>& key_li, std::vector<std::string>& val_li);

}  // namespace yarra::term
