#pragma once
// A document cut into translatable segments; every byte outside them is
// kept as it is, so the structure of a translated document survives by
// construction.
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace yarra::serve {

struct Segment {
  enum class Style {
    Markdown,    // inline markup to protect
    YamlPlain,   // a plain scalar: quoted on the way back if it has to be
    YamlDouble,  // "..." (begin and end include the quotes)
    YamlSingle,  // '...'
    YamlBlock,   // the lines of a | or > scalar
  };
  Style style = Style::Markdown;
  std::size_t begin = 0;  // bytes of the document the segment replaces
  std::size_t end = 0;
  std::string txt;  // the words, line prefixes of continuation lines taken out
  // What follows each line feed of txt in the document (container marks,
  // indentation); a translation with more lines repeats the last one.
  std::vector<std::string> prefixes;
  std::string continuation;  // the prefix of a new line when there was none
  bool one_line = false;     // a heading or table cell: line feeds become spaces
};

struct SegmentOptions {
  // Front-matter keys whose values are translated.
  std::set<std::string, std::less<>> front_matter_keys{"title", "description", "summary", "sidebar_label"};
  // YAML keys whose values are never translated.
  std::set<std::string, std::less<>> keep_keys{
      "layout",   "slug", "author",   "authors", "category", "categories",    "tags",    "id",        "url",
      "link",     "href", "src",      "path",    "file",     "icon",          "image",   "permalink", "lang",
      "language", "type", "template", "date",    "redirect", "redirect_from", "aliases", "weight",    "name"};
  bool mdx = false;  // import/export lines and JSX element lines stay
};

struct Segmented {
  std::string_view txt;
  std::vector<Segment> segments;  // in document order, not overlapping
};

// Markdown with optional front matter. Both throw std::runtime_error for
// YAML that does not parse.
Segmented segment_md(std::string_view txt, const SegmentOptions& options);
// A YAML document: string values whose keys are not kept. With `only_keys`,
// only the top-level values of those keys (front matter).
Segmented segment_yml(std::string_view txt, const SegmentOptions& options,
                      const std::set<std::string, std::less<>>* only_keys = nullptr);

// The document with each segment replaced by its translation (parallel to
// segments); a translation equal to the segment's txt keeps its bytes.
std::string reassemble(const Segmented& doc, const std::vector<std::string>& translations);

}  // namespace yarra::serve
