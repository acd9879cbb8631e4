#include <libfyaml.h>

#include <cctype>
#include <memory>
#include <stdexcept>

#include "lib/yml/schema.h"
#include "serve/segment.h"

namespace yarra::serve {
namespace {

struct FyParserFree {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};
struct EventFree {
  fy_parser* parser;
  void operator()(fy_event* e) const { fy_parser_event_free(parser, e); }
};

std::string_view token_text(fy_token* t) {
  if (!t) return {};
  size_t len = 0;
  const char* txt = fy_token_get_text(t, &len);
  return txt ? std::string_view(txt, len) : std::string_view();
}

bool has_letters(std::string_view s) {
  for (char c : s)
    if (std::isalpha(static_cast<unsigned char>(c)) || (c & 0x80)) return true;
  return false;
}

// Identifiers, paths, addresses and file names stay as they are: one word
// with a sign no prose word has, or in lower case only.
bool looks_literal(std::string_view value) {
  if (!has_letters(value)) return true;
  if (value.find_first_of(" \t\n") != std::string_view::npos) return false;
  if (value.find_first_of("/._@:#=$%\\<>{}") != std::string_view::npos) return true;
  for (char c : value) {
    if (!std::islower(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) && c != '-') {
      return false;
    }
  }
  return true;
}

struct Frame {
  bool mapping = false;
  bool want_key = true;
  std::string key;        // the last key of this mapping
  std::string inherited;  // the key the collection is the value of
  bool kept = false;      // below a key whose values are never translated, or inside a key
};

// The lines of a block scalar after its header, indentation taken out.
void block_segment(std::string_view txt, std::size_t start, std::size_t end, Segment& seg) {
  // The marks start at the header or at the first line of content.
  std::size_t body = start;
  if (txt[start] == '|' || txt[start] == '>') {
    body = txt.find('\n', start);
    if (body == std::string_view::npos || body >= end) return;
    ++body;
  } else {
    body = start == 0 ? 0 : txt.rfind('\n', start - 1) + 1;
  }
  while (end > body && txt[end - 1] == '\n') --end;
  // Blank lines before the first line of content stay as they are: the
  // segment starts at its indentation.
  for (std::size_t eol; body < end && (eol = txt.find('\n', body)) < end && txt.find_first_not_of(' ', body) >= eol;) {
    body = eol + 1;
  }
  std::size_t indent = std::string_view::npos;
  for (std::size_t at = body; at < end;) {
    std::size_t eol = std::min(txt.find('\n', at), end);
    std::size_t spaces = txt.find_first_not_of(' ', at) - at;
    if (at + spaces < eol) indent = std::min(indent, spaces);
    at = eol + 1;
  }
  if (indent == std::string_view::npos) return;
  seg.style = Segment::Style::YamlBlock;
  seg.begin = body + indent;
  seg.end = end;
  seg.continuation = std::string(indent, ' ');
  for (std::size_t at = body; at < end;) {
    std::size_t eol = std::min(txt.find('\n', at), end);
    std::string_view line = txt.substr(at, eol - at);
    std::size_t cut = std::min(indent, line.find_first_not_of(' ') == std::string_view::npos ? line.size() : indent);
    if (at != body) {
      seg.txt += '\n';
      seg.prefixes.emplace_back(line.substr(0, cut));
    }
    seg.txt += line.substr(cut);
    at = eol + 1;
  }
}

}  // namespace

Segmented segment_yml(std::string_view txt, const SegmentOptions& options,
                      const std::set<std::string, std::less<>>* only_keys) {
  Segmented out{txt, {}};
  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2);
  std::unique_ptr<fy_parser, FyParserFree> parser(fy_parser_create(&cfg));
  if (!parser || fy_parser_set_string(parser.get(), txt.data(), txt.size()) != 0) {
    throw std::runtime_error("cannot start the YAML parser");
  }
  std::vector<Frame> frames{Frame{}};
  for (;;) {
    std::unique_ptr<fy_event, EventFree> ev(fy_parser_parse(parser.get()), EventFree{parser.get()});
    if (!ev) break;
    const fy_event_type type = ev->type;
    if (type == FYET_MAPPING_END || type == FYET_SEQUENCE_END) {
      if (frames.size() > 1) frames.pop_back();
      continue;
    }
    if (type != FYET_SCALAR && type != FYET_ALIAS && type != FYET_MAPPING_START && type != FYET_SEQUENCE_START) {
      continue;
    }
    Frame& frame = frames.back();
    if (frame.mapping && frame.want_key) {
      frame.key = type == FYET_SCALAR ? std::string(token_text(fy_event_get_token(ev.get()))) : std::string();
      frame.want_key = false;
      if (type == FYET_MAPPING_START || type == FYET_SEQUENCE_START)
        frames.push_back({type == FYET_MAPPING_START, true, {}, {}, true});
      continue;
    }
    const std::string key = frame.mapping ? frame.key : frame.inherited;
    const bool kept = frame.kept;
    frame.want_key = true;
    if (type == FYET_MAPPING_START || type == FYET_SEQUENCE_START) {
      frames.push_back({type == FYET_MAPPING_START, true, {}, key, kept || options.keep_keys.contains(key)});
      continue;
    }
    if (type != FYET_SCALAR) continue;
    // In front matter the named keys count at any depth (a hero's title, a
    // list of features), unless a kept key holds them.
    if (only_keys ? kept || !only_keys->contains(key) : options.keep_keys.contains(key)) continue;
    std::string_view tag = token_text(fy_event_get_tag_token(ev.get()));
    if (!tag.empty() && tag != "tag:yaml.org,2002:str") continue;
    fy_token* token = fy_event_get_token(ev.get());
    const std::string_view value = token_text(token);
    const fy_scalar_style style = fy_token_scalar_style(token);
    if (style == FYSS_PLAIN && (yml::plain_kind(value) != yml::Kind::Str)) continue;
    if (looks_literal(value)) continue;
    const fy_mark* start = fy_event_start_mark(ev.get());
    const fy_mark* end = fy_event_end_mark(ev.get());
    if (!start || !end || end->input_pos > txt.size()) continue;
    Segment seg;
    seg.begin = start->input_pos;
    seg.end = end->input_pos;
    seg.txt = std::string(value);
    seg.one_line = true;
    switch (style) {
      case FYSS_PLAIN: seg.style = Segment::Style::YamlPlain; break;
      case FYSS_DOUBLE_QUOTED:
      case FYSS_SINGLE_QUOTED: {
        seg.style = style == FYSS_DOUBLE_QUOTED ? Segment::Style::YamlDouble : Segment::Style::YamlSingle;
        // The marks may leave the quotes out; the segment holds them.
        const char quote = style == FYSS_DOUBLE_QUOTED ? '"' : '\'';
        if (seg.begin > 0 && txt[seg.begin] != quote && txt[seg.begin - 1] == quote) --seg.begin;
        if (seg.end < txt.size() && txt[seg.end - 1] != quote && txt[seg.end] == quote) ++seg.end;
        break;
      }
      case FYSS_LITERAL:
      case FYSS_FOLDED:
        seg.one_line = false;
        seg.txt.clear();
        block_segment(txt, seg.begin, seg.end, seg);
        if (seg.style != Segment::Style::YamlBlock) continue;
        break;
      default: continue;
    }
    out.segments.push_back(std::move(seg));
  }
  if (fy_parser_get_stream_error(parser.get())) {
    throw std::runtime_error(only_keys ? "the front matter is not valid YAML" : "the file is not valid YAML");
  }
  return out;
}

}  // namespace yarra::serve
