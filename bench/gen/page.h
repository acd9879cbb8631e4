#pragma once
// The text of one generated page. Its shape (the blocks, their order and
// sizes, code, link targets and YAML keys) comes from the seed and the
// page's number alone and its words from the language too, so a source and
// its translations look like what a translation service gives back.
#include <cstdint>
#include <string>
#include <vector>

#include "bench/gen/words.h"

namespace gen {

struct PageId {
  std::uint64_t seed = 1;
  std::uint64_t index = 0;  // the page's number in the tree
  std::uint64_t lang = 0;   // any number that tells the languages apart
};

// Markdown of about `bytes` bytes: front matter on half the pages, a title,
// then paragraphs, headings, lists, code, quotes, tables, link lists and
// images. `links` are paths of other pages.
std::string markdown(const PageId& id, const Words& words, std::size_t bytes, const std::vector<std::string>& links);

// A YAML string table of about `bytes` bytes: sections of quoted strings.
std::string yaml(const PageId& id, const Words& words, std::size_t bytes);

}  // namespace gen
