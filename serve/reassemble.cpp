/*
 * Builds the translated document in one pass: the source bytes between segments are copied, and
 * each segment is either copied too or written anew in the layout and quoting of its style. One
 * cursor runs from a segment's end to the next one's begin, so the segments have to be in document
 * order without overlap. Rendering trims a translation before it decides on quotes, and the pieces
 * go into one output string.
 */
#include <fmt/format.h>

#include "lib/yml/schema.h"
#include "serve/segment.h"

namespace yarra::serve {
namespace {

std::string_view trim_line_feeds(std::string_view t) {
  while (!t.empty() && (t.front() == '\n' || t.front() == ' ')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.remove_suffix(1);
  return t;
}

// Appends to `out`, the document being put together: a string of its own
// for each segment cost an allocation and a copy more.
void append_lines_joined(std::string& out, const Segment& seg, std::string_view t) {
  std::size_t line = 0;
  for (std::size_t at = 0;;) {
    const std::size_t eol = t.find('\n', at);
    out.append(t.substr(at, eol == std::string_view::npos ? std::string_view::npos : eol - at));
    if (eol == std::string_view::npos) break;
    at = eol + 1;
    if (seg.one_line) {
      out += ' ';
    } else {
      out += '\n';
      // The first line feed takes prefixes[0]: with two prefixes, a translation of four lines uses
      // the indexes 0, 1 and 1.
      out += seg.prefixes.empty() ? seg.continuation : seg.prefixes[std::min(line, seg.prefixes.size() - 1)];
      ++line;
    }
  }
}

// Refuses in doubt, since the caller falls back on double quotes: `needs: quotes` holds a colon
// and a space, so it comes out quoted.
bool plain_is_safe(std::string_view t) {
  if (t.empty() || t.front() == ' ' || t.back() == ' ' || t.back() == ':') return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(t.front()) != std::string_view::npos) return false;
  if (t.find(": ") != std::string_view::npos || t.find(" #") != std::string_view::npos) return false;
  if (t.find_first_of("\n\t") != std::string_view::npos) return false;
  return yml::plain_kind(t) == yml::Kind::Str;
}

std::string double_quoted(std::string_view t) {
  std::string out = "\"";
  for (char c : t) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        // Without the cast, bytes from 0x80 up are negative where char is signed, and UTF-8 text
        // would be escaped byte by byte.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string single_quoted(std::string_view t) {
  std::string out = "'";
  for (char c : t) {
    if (c == '\'') out += '\'';
    // Single quotes know no escape for a line feed, so it becomes a space; `it's` comes out as
    // `'it''s'`.
    out += c == '\n' ? ' ' : c;
  }
  return out + "'";
}

void append_rendered(std::string& out, const Segment& seg, std::string_view translation) {
  std::string_view t = trim_line_feeds(translation);
  switch (seg.style) {
    case Segment::Style::Markdown:
    case Segment::Style::YamlBlock: append_lines_joined(out, seg, t); return;
    case Segment::Style::YamlPlain:
      if (plain_is_safe(t)) {
        out += t;
      } else {
        out += double_quoted(t);
      }
      return;
    case Segment::Style::YamlDouble: out += double_quoted(t); return;
    case Segment::Style::YamlSingle: out += single_quoted(t); return;
  }
  out += t;
}

}  // namespace

std::string reassemble(const Segmented& doc, const std::vector<std::string>& translations) {
  std::string out;
  out.reserve(doc.txt.size() + doc.txt.size() / 4);
  std::size_t at = 0;
  for (std::size_t i = 0; i < doc.segments.size(); ++i) {
    const Segment& seg = doc.segments[i];
    out += doc.txt.substr(at, seg.begin - at);
    // An unchanged segment keeps its exact bytes (quoting, escapes, line prefixes).
    if (i >= translations.size() || translations[i] == seg.txt) {
      out += doc.txt.substr(seg.begin, seg.end - seg.begin);
    } else {
      append_rendered(out, seg, translations[i]);
    }
    at = seg.end;
  }
  out += doc.txt.substr(at);
  return out;
}

}  // namespace yarra::serve
