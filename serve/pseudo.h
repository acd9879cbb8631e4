#pragma once
// Pseudo-translation for the local service: every text comes back marked
// with its target language, its structure intact, so a user sees at a
// glance what was translated.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yarra::serve {

// Glossary pairs (term, rendering) applied to the prose of a text.
using Terms = std::vector<std::pair<std::string, std::string>>;

// Marks the prose of a Markdown text with "(code) ": headings, paragraphs,
// list items, quotes and front-matter values. Code blocks, inline code,
// link targets and HTML tags are left as they are.
std::string pseudo_md(std::string_view txt, std::string_view code, const Terms& terms);

// Marks the text values of a YAML document; keys, numbers, booleans and
// path-like values stay.
std::string pseudo_yml(std::string_view txt, std::string_view code, const Terms& terms);

}  // namespace yarra::serve
