/*
 * Compares a translated document with its source and reports the first thing that should have
 * stayed the same but did not. A SourceCheck gathers sorted lists of marks from the source once;
 * each call gathers the same lists from a result and compares the two by set difference.
 * Placeholders are looked for first, in the raw text. Markdown goes through a cmark tree for code
 * and links and is scanned by lines for keys and heading anchors, while YAML is scanned by lines
 * alone.
 */
#include "serve/check.h"

#include <cmark-gfm.h>
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "serve/cmark_arena.h"
#include "serve/placeholder.h"

namespace yarra::serve {
namespace {

using Marks = SourceCheck::Marks;

struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterFree {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

// fn gets each line without its newline. A final newline starts no further line, so "a\nb\n" gives
// "a" and "b".
template <class Fn>
void each_line(std::string_view txt, Fn&& fn) {
  for (std::size_t at = 0; at < txt.size();) {
    std::size_t eol = txt.find('\n', at);
    if (eol == std::string_view::npos) eol = txt.size();
    fn(txt.substr(at, eol - at));
    at = eol + 1;
  }
}

// "key:" of a line that opens a mapping entry, indentation included.
std::string key_of(std::string_view line) {
  std::size_t i = line.find_first_not_of(' ');
  if (i == std::string_view::npos || line[i] == '#' || line[i] == '-' || line[i] == '"' || line[i] == '\'') return {};
  // The first ": " ends the key, so "  title: a: b" gives "  title:". As the indentation is kept,
  // a key moved to another depth counts as lost.
  std::size_t colon = line.find(": ", i);
  if (colon == std::string_view::npos && line.ends_with(":")) colon = line.size() - 1;
  return colon == std::string_view::npos ? std::string() : std::string(line.substr(0, colon + 1));
}

std::string_view split_front_matter(std::string_view txt, std::string_view& body) {
  body = txt;
  if (!txt.starts_with("---\n")) return {};
  // The search starts at 3, the newline of the opening fence, so that an empty block "---\n---" is
  // found too: end is 3, the front matter is empty and the body starts at 7.
  std::size_t end = txt.find("\n---", 3);
  if (end == std::string_view::npos) return {};
  body = txt.substr(std::min(txt.size(), end + 4));
  return txt.substr(4, end - 3);
}

Marks marks_md(std::string_view txt) {
  Marks m;
  std::string_view body;
  std::string_view front = split_front_matter(txt, body);
  each_line(front, [&](std::string_view line) {
    if (!line.starts_with(" ")) {
      if (auto k = key_of(line); !k.empty()) m.keys.push_back(std::move(k));
    }
  });
  // Declared before the tree and the iterator so that it is destroyed after them, since their
  // memory comes from it.
  CmarkArena arena;
  std::unique_ptr<cmark_node, NodeFree> root;
  {
    std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, arena.mem()));
    cmark_parser_feed(parser.get(), body.data(), body.size());
    root.reset(cmark_parser_finish(parser.get()));
  }
  std::unique_ptr<cmark_iter, IterFree> it(cmark_iter_new(root.get()));
  for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(it.get());
    const cmark_node_type type = cmark_node_get_type(node);
    int length = 0, offset = 0;
    char fence = 0;
    // Indented code blocks are not fenced and are left out. Info string and literal are separate
    // entries, so a change to either one shows up.
    if (type == CMARK_NODE_CODE_BLOCK && cmark_node_get_fenced(node, &length, &offset, &fence)) {
      m.code.emplace_back(cmark_node_get_fence_info(node));
      m.code.emplace_back(cmark_node_get_literal(node));
    } else if (type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE) {
      m.targets.emplace_back(cmark_node_get_url(node));
    }
  }
  // cmark has no syntax for heading attributes, so they are read from the raw lines: "# Setup
  // {#setup}" gives "#setup". An unclosed brace gives an empty inner, which is passed over.
  each_line(body, [&](std::string_view line) {
    if (!line.starts_with("#")) return;
    for (std::size_t at = line.find('{'); at != std::string_view::npos; at = line.find('{', at + 1)) {
      std::size_t end = line.find('}', at);
      std::string_view inner = line.substr(at + 1, end == std::string_view::npos ? 0 : end - at - 1);
      if (inner.find_first_not_of(' ') != std::string_view::npos && inner[inner.find_first_not_of(' ')] == '#') {
        m.anchors.emplace_back(inner);
      }
    }
  });
  // std::set_difference needs sorted input. Sorting also drops the document order, so links that a
  // translation puts in another order still match.
  for (auto* li : {&m.code, &m.targets, &m.anchors, &m.keys}) std::sort(li->begin(), li->end());
  return m;
}

Marks marks_yml(std::string_view txt) {
  Marks m;
  each_line(txt, [&](std::string_view line) {
    if (auto k = key_of(line); !k.empty()) m.keys.push_back(std::move(k));
  });
  std::sort(m.keys.begin(), m.keys.end());
  return m;
}

std::string leftover_placeholder(std::string_view source, std::string_view result) {
  for (std::size_t at = 0;;) {
    auto [start, len] = next_placeholder(result, at);
    if (start == std::string_view::npos) return {};
    const std::string_view name = result.substr(start, len);
    // A placeholder that the source itself contains is part of its text and is let through.
    if (source.find(name) == std::string_view::npos) return fmt::format("placeholder {} left over", name);
    at = start + len;
  }
}

// What `b` lost of `a`, or else gained, compared as sorted multisets.
std::string first_difference(const char* what, const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Repeats count: with x, x, y in `a` and x, y in `b`, one x is reported as lost.
  std::vector<std::string> diff;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(diff));
  if (!diff.empty()) return fmt::format("{} lost: {}", what, diff.front());
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(diff));
  if (!diff.empty()) return fmt::format("{} added: {}", what, diff.front());
  return {};
}

}  // namespace

SourceCheck SourceCheck::md(std::string_view source) { return SourceCheck(source, false, marks_md(source)); }

SourceCheck SourceCheck::yml(std::string_view source) { return SourceCheck(source, true, marks_yml(source)); }

std::string SourceCheck::operator()(std::string_view result) const {
  if (auto e = leftover_placeholder(source_, result); !e.empty()) return e;
  if (yml_) return first_difference("key", marks_.keys, marks_yml(result).keys);
  const Marks b = marks_md(result);
  // The order of the list ranks the reports: a lost code block is named before a lost link target.
  for (auto e :
       {first_difference("code block", marks_.code, b.code), first_difference("link target", marks_.targets, b.targets),
        first_difference("heading anchor", marks_.anchors, b.anchors),
        first_difference("front-matter key", marks_.keys, b.keys)}) {
    if (!e.empty()) return e;
  }
  return {};
}

std::string check_md(std::string_view source, std::string_view result) { return SourceCheck::md(source)(result); }

std::string check_yml(std::string_view source, std::string_view result) { return SourceCheck::yml(source)(result); }

}  // namespace yarra::serve
