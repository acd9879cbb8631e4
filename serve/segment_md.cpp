/*
 * Cuts a Markdown document into segments in two layers. Front matter goes to the YAML segmenter;
 * the rest is split into lines, and a scanner takes out constructs that cmark does not know,
 * passing the runs of lines between them to cmark. The line and column numbers of cmark's nodes
 * are then mapped back through the run to byte offsets. Offsets count from the start of the whole
 * document, and the result holds a view of the text, which must outlive it.
 */
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "serve/cmark_arena.h"
#include "serve/segment.h"

namespace yarra::serve {
namespace {

// The content of one line of the document: what is left once the marks of
// an enclosing admonition are taken out.
struct Line {
  std::size_t begin = 0;
  // One past the last byte, the line feed not counted.
  std::size_t end = 0;
};

struct CmarkParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterFree {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

std::size_t indent_of(std::string_view s) {
  std::size_t n = s.find_first_not_of(' ');
  return n == std::string_view::npos ? s.size() : n;
}

// A fence opener's character and length, or 0.
std::pair<char, std::size_t> fence_of(std::string_view s) {
  std::size_t i = indent_of(s);
  // Four or more spaces make indented code, not a fence. "```py" gives a backtick and 3; two
  // backticks give 0.
  if (i > 3 || i >= s.size() || (s[i] != '`' && s[i] != '~')) return {0, 0};
  std::size_t j = s.find_first_not_of(s[i], i);
  std::size_t n = (j == std::string_view::npos ? s.size() : j) - i;
  return n >= 3 ? std::pair{s[i], n} : std::pair{'\0', std::size_t{0}};
}

// The closer needs the opener's character, at least its length and nothing but blanks after it:
// three backticks do not close a fence of four.
bool closes_fence(std::string_view s, char fence, std::size_t len) {
  auto [c, n] = fence_of(s);
  return c == fence && n >= len && is_blank(s.substr(indent_of(s) + n));
}

bool is_admonition(std::string_view s) {
  return s.starts_with("!!! ") || s.starts_with("??? ") || s.starts_with("???+ ");
}

bool is_directive(std::string_view s) { return s.starts_with(":::") || s.starts_with("///"); }

bool is_include(std::string_view s) {
  std::string_view t = s.substr(indent_of(s));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return (t.starts_with("{*") && t.ends_with("*}")) || t.starts_with("--8<--") || t.starts_with("{%");
}

// Matches at the first column and on a capital letter, so `<Tabs>` counts while `<div>` is left to
// cmark as HTML.
bool is_jsx_line(std::string_view s) {
  if (s.starts_with("<>") || s.starts_with("</>")) return true;
  std::size_t i = s.starts_with("</") ? 2 : s.starts_with("<") ? 1 : 0;
  return i > 0 && i < s.size() && std::isupper(static_cast<unsigned char>(s[i]));
}

// Appends to a vector owned by the caller and keeps references to it and to the options, so both
// must outlive the object.
class MdSegmenter {
 public:
  MdSegmenter(std::string_view doc, const SegmentOptions& options, std::vector<Segment>& out)
      : doc_(doc), options_(options), out_(out) {}

  // Collects lines into a run and flushes it ahead of a construct that is skipped or entered. An
  // admonition's body comes back here with its indentation removed, so nested ones work the same
  // way.
  void lines(const std::vector<Line>& lines) {
    std::vector<Line> run;
    auto flush = [&] {
      if (!run.empty()) markdown(run);
      run.clear();
    };
    char fence = 0;
    std::size_t fence_len = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string_view s = text(lines[i]);
      // Nothing else is looked for inside a fence, or a code line starting with "!!! " would split
      // the block. An unclosed fence runs to the last line.
      if (fence) {
        if (closes_fence(s, fence, fence_len)) fence = 0;
        run.push_back(lines[i]);
        continue;
      }
      if (auto [c, n] = fence_of(s); c) {
        fence = c;
        fence_len = n;
        run.push_back(lines[i]);
        continue;
      }
      if (is_admonition(s)) {
        flush();
        std::vector<Line> body;
        std::size_t j = i + 1;
        // The body lasts while lines are blank or indented. Indentation is dropped by moving
        // begin: a line at offset 10 with four spaces becomes one at 14. Blank lines stay as empty
        // ones, since they separate paragraphs.
        for (; j < lines.size(); ++j) {
          std::string_view b = text(lines[j]);
          if (is_blank(b)) {
            body.push_back({lines[j].end, lines[j].end});
          } else if (b.starts_with("    ") || b.starts_with("\t")) {
            body.push_back({lines[j].begin + (b[0] == '\t' ? 1 : 4), lines[j].end});
          } else {
            break;
          }
        }
        this->lines(body);
        // The loop's own increment then lands on j, the first line after the body.
        i = j - 1;
        continue;
      }
      if (is_directive(s)) {
        flush();
        while (i + 1 < lines.size() && indent_of(text(lines[i + 1])) >= 4 && !is_blank(text(lines[i + 1]))) ++i;
        continue;
      }
      if (is_include(s)) {
        flush();
        continue;
      }
      if (options_.mdx && (s.starts_with("import ") || s.starts_with("export "))) {
        flush();
        while (i + 1 < lines.size() && !is_blank(text(lines[i + 1]))) ++i;
        continue;
      }
      if (options_.mdx && is_jsx_line(s)) {
        // A tag may span lines: after `<Item value="a"` the skipping goes on until a line ends
        // with ">".
        flush();
        while (i + 1 < lines.size() && !text(lines[i]).ends_with(">")) ++i;
        continue;
      }
      run.push_back(lines[i]);
    }
    flush();
  }

 private:
  std::string_view text(const Line& l) const { return doc_.substr(l.begin, l.end - l.begin); }

  void markdown(const std::vector<Line>& run) {
    std::string content;
    // Line n of the content is run[n], which is what lets cmark's line numbers, counted from 1, be
    // used as indexes into the run.
    for (const Line& l : run) {
      content += text(l);
      content += '\n';
    }
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    // Declared before the parser, tree and iterator, so it is destroyed after them; their memory
    // comes from it.
    CmarkArena arena;
    std::unique_ptr<cmark_parser, CmarkParserFree> parser(cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, arena.mem()));
    if (cmark_syntax_extension* table = cmark_find_syntax_extension("table")) {
      cmark_parser_attach_syntax_extension(parser.get(), table);
    }
    cmark_parser_feed(parser.get(), content.data(), content.size());
    std::unique_ptr<cmark_node, NodeFree> root(cmark_parser_finish(parser.get()));
    std::unique_ptr<cmark_iter, IterFree> it(cmark_iter_new(root.get()));
    for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
      if (ev != CMARK_EVENT_ENTER) continue;
      cmark_node* node = cmark_iter_get_node(it.get());
      const std::string_view type = cmark_node_get_type_string(node);
      const int first = cmark_node_get_start_line(node) - 1;
      const int last = cmark_node_get_end_line(node) - 1;
      // Guards the indexing of run below against a position outside it.
      if (first < 0 || last < first || last >= static_cast<int>(run.size())) continue;
      if (type == "paragraph") {
        paragraph(run, first, last, cmark_node_get_start_column(node) - 1, in_quote(node));
      } else if (type == "heading") {
        heading(run, first, last, cmark_node_get_start_column(node) - 1, in_quote(node));
      } else if (type == "table") {
        table(run, first, last);
      }
    }
  }

  static bool in_quote(cmark_node* node) {
    for (cmark_node* n = cmark_node_parent(node); n; n = cmark_node_parent(n)) {
      if (cmark_node_get_type(n) == CMARK_NODE_BLOCK_QUOTE) return true;
    }
    return false;
  }

  // Where the words of a continuation line start.
  std::size_t words_start(const Line& l, bool quoted) const {
    std::string_view s = text(l);
    std::size_t i = s.find_first_not_of(quoted ? " \t>" : " \t");
    return l.begin + (i == std::string_view::npos ? s.size() : i);
  }

  void paragraph(const std::vector<Line>& run, int first, int last, int start_col, bool quoted) {
    std::size_t begin = run[first].begin + std::min<std::size_t>(start_col, text(run[first]).size());
    // Link reference definitions at the start stay as they are.
    while (first <= last && begin < run[first].end && doc_[begin] == '[' &&
           doc_.substr(begin, run[first].end - begin).find("]:") != std::string_view::npos) {
      if (++first > last) return;
      begin = words_start(run[first], quoted);
    }
    std::size_t end = run[last].end;
    while (end > begin && (doc_[end - 1] == ' ' || doc_[end - 1] == '\t')) --end;
    add_lines(run, first, last, begin, end, quoted, false);
  }

  void heading(const std::vector<Line>& run, int first, int last, int start_col, bool quoted) {
    const Line& l = run[first];
    std::string_view s = text(l);
    std::size_t i = std::min<std::size_t>(start_col, s.size());
    if (i < s.size() && s[i] == '#') {
      i = s.find_first_not_of('#', i);
      if (i == std::string_view::npos) return;
      i = s.find_first_not_of(" \t", i);
      if (i == std::string_view::npos) return;
      std::size_t end = s.size();
      while (end > i && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
      // Closing hashes count if a space stands before them. "## Setup ## " starts at 3 and is
      // trimmed to end 11; the hashes begin at 9 after a space, so the end moves to 8. The "#" of
      // "## C#" follows a letter and stays.
      std::size_t hashes = end;
      while (hashes > i && s[hashes - 1] == '#') --hashes;
      if (hashes < end && (hashes == i || s[hashes - 1] == ' ')) {
        end = hashes;
        while (end > i && s[end - 1] == ' ') --end;
      }
      if (end > i) add_lines(run, first, first, l.begin + i, l.begin + end, quoted, true);
      return;
    }
    // A setext heading: its last line is the underline, which stays outside the segment.
    if (last > first) add_lines(run, first, last - 1, l.begin + i, run[last - 1].end, quoted, false);
  }

  void table(const std::vector<Line>& run, int first, int last) {
    for (int row = first; row <= last; ++row) {
      if (row == first + 1) continue;  // the delimiter row
      const Line& l = run[row];
      std::string_view s = text(l);
      std::size_t cell = 0;
      bool in_code = false;
      for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] == '\\') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == '`') in_code = !in_code;
        // A pipe between backticks belongs to the cell, so "`x|y`" stays whole. The empty piece
        // before a row's first pipe has no words and gives no segment.
        if (i < s.size() && (s[i] != '|' || in_code)) continue;
        std::string_view c = s.substr(cell, i - cell);
        std::size_t lead = c.find_first_not_of(" \t");
        if (lead != std::string_view::npos) {
          std::size_t trail = c.find_last_not_of(" \t");
          Segment seg;
          seg.begin = l.begin + cell + lead;
          seg.end = l.begin + cell + trail + 1;
          seg.txt = std::string(c.substr(lead, trail + 1 - lead));
          seg.one_line = true;
          out_.push_back(std::move(seg));
        }
        cell = i + 1;
      }
    }
  }

  void add_lines(const std::vector<Line>& run, int first, int last, std::size_t begin, std::size_t end, bool quoted,
                 bool one_line) {
    Segment seg;
    seg.begin = begin;
    seg.end = end;
    seg.one_line = one_line;
    for (int i = first; i <= last; ++i) {
      const std::size_t from = i == first ? begin : words_start(run[i], quoted);
      const std::size_t to = i == last ? end : run[i].end;
      if (i != first) {
        seg.txt += '\n';
        // Measured from the real start of the line in the document, not from the Line, whose begin
        // may lie past an admonition's indentation. The prefix so includes those four spaces.
        const std::size_t line_start = doc_.rfind('\n', from - 1) + 1;
        seg.prefixes.emplace_back(doc_.substr(line_start, from - line_start));
      }
      if (to > from) seg.txt += doc_.substr(from, to - from);
    }
    // A new line of a translation lines up under the first one.
    const std::size_t line_start = begin == 0 ? 0 : doc_.rfind('\n', begin - 1) + 1;
    // A list marker becomes blanks but a quote mark is repeated: "- item" gives two spaces, ">
    // one" gives "> ".
    for (char c : doc_.substr(line_start, begin - line_start)) seg.continuation += c == '>' || c == '\t' ? c : ' ';
    out_.push_back(std::move(seg));
  }

  std::string_view doc_;
  const SegmentOptions& options_;
  std::vector<Segment>& out_;
};

// The end of the front matter's closing line, or 0 when there is none;
// `yaml_end` is where its YAML ends, or 0 for front matter in another
// language, which is kept whole.
std::size_t front_matter_end(std::string_view txt, std::size_t& yaml_end) {
  const bool yaml = txt.starts_with("---\n");
  if (!yaml && !txt.starts_with("+++\n")) return 0;
  for (std::size_t at = txt.find('\n'); at != std::string_view::npos; at = txt.find('\n', at + 1)) {
    std::string_view line = txt.substr(at + 1, txt.find('\n', at + 1) - at - 1);
    if (yaml ? line == "---" || line == "..." : line == "+++") {
      yaml_end = yaml ? at + 1 : 0;
      // The closing line may be the last one and lack its line feed, hence the min.
      return std::min(txt.size(), at + 1 + line.size() + 1);
    }
  }
  return 0;
}

}  // namespace

Segmented segment_md(std::string_view txt, const SegmentOptions& options) {
  Segmented out{txt, {}};
  std::size_t yaml_end = 0;
  const std::size_t body = front_matter_end(txt, yaml_end);
  if (yaml_end > 0) {
    Segmented front = segment_yml(txt.substr(4, yaml_end - 4), options, &options.front_matter_keys);
    for (Segment& seg : front.segments) {
      // The YAML was cut out after the four bytes of "---\n", so a value at 7 there is at 11 in
      // the document.
      seg.begin += 4;
      seg.end += 4;
      out.segments.push_back(std::move(seg));
    }
  }
  std::vector<Line> lines;
  for (std::size_t at = body; at < txt.size();) {
    std::size_t eol = txt.find('\n', at);
    if (eol == std::string_view::npos) eol = txt.size();
    lines.push_back({at, eol});
    at = eol + 1;
  }
  std::vector<Segment> body_segments;
  MdSegmenter(txt, options, body_segments).lines(lines);
  // reassemble needs ascending offsets. Front matter lies before the body, so sorting the body is
  // enough.
  std::stable_sort(body_segments.begin(), body_segments.end(),
                   [](const Segment& a, const Segment& b) { return a.begin < b.begin; });
  for (Segment& seg : body_segments) out.segments.push_back(std::move(seg));
  return out;
}

}  // namespace yarra::serve
