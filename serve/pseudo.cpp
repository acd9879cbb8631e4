#include "serve/pseudo.h"

#include <cctype>

namespace yarra::serve {
namespace {

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80); }

// Replaces glossary terms that stand as whole words.
std::string apply_terms(std::string_view prose, const Terms& terms) {
  std::string out(prose);
  for (const auto& [term, rendering] : terms) {
    if (term.empty()) continue;
    std::size_t at = 0;
    while ((at = out.find(term, at)) != std::string::npos) {
      bool starts = at == 0 || !is_word_char(out[at - 1]);
      std::size_t end = at + term.size();
      bool ends = end == out.size() || !is_word_char(out[end]);
      if (starts && ends) {
        out.replace(at, term.size(), rendering);
        at += rendering.size();
      } else {
        at = end;
      }
    }
  }
  return out;
}

// Applies the glossary to the prose of a line, leaving inline code, link
// targets and HTML tags untouched.
std::string translate_inline(std::string_view line, const Terms& terms) {
  std::string out;
  std::size_t prose_start = 0;
  auto flush = [&](std::size_t end) {
    out += apply_terms(line.substr(prose_start, end - prose_start), terms);
  };
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t close = std::string_view::npos;
    if (line[i] == '`') {
      close = line.find('`', i + 1);
    } else if (line[i] == '<') {
      close = line.find('>', i + 1);
    } else if (line[i] == ']' && i + 1 < line.size() && line[i + 1] == '(') {
      flush(i);
      prose_start = i;
      close = line.find(')', i + 2);
    }
    if (close == std::string_view::npos) {
      ++i;
      continue;
    }
    flush(i);
    out += line.substr(i, close + 1 - i);
    i = prose_start = close + 1;
  }
  flush(line.size());
  return out;
}

bool has_letters(std::string_view s) {
  for (char c : s) {
    if (std::isalpha(static_cast<unsigned char>(c)) || (c & 0x80)) return true;
  }
  return false;
}

// The length of the line's Markdown lead: indentation, heading marks,
// quote marks and list markers.
std::size_t md_lead(std::string_view line) {
  std::size_t i = 0;
  for (;;) {
    std::size_t start = i;
    while (i < line.size() && line[i] == ' ') ++i;
    while (i < line.size() && (line[i] == '#' || line[i] == '>')) ++i;
    if (i + 1 < line.size() && (line[i] == '-' || line[i] == '*' || line[i] == '+') && line[i + 1] == ' ') ++i;
    std::size_t digits = i;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    if (digits > i && digits + 1 < line.size() && line[digits] == '.' && line[digits + 1] == ' ') i = digits + 1;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == start) return i;
  }
}

// Parentheses rather than brackets: "[zh]" would start a flow sequence in
// YAML and could read as a link reference in Markdown.
std::string mark(std::string_view code) { return "(" + std::string(code) + ") "; }

bool is_fence(std::string_view line) {
  std::size_t i = line.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  line.remove_prefix(i);
  return line.starts_with("```") || line.starts_with("~~~");
}

bool looks_literal(std::string_view value) {
  if (value.empty() || value == "true" || value == "false" || value == "null" || value == "~") return true;
  if (value.find(' ') == std::string_view::npos && (value.find('/') != std::string_view::npos ||
                                                    value.find('.') != std::string_view::npos)) {
    return true;
  }
  return !has_letters(value) || value.front() == '&' || value.front() == '*' || value.front() == '|' ||
         value.front() == '>';
}

// Marks the value of a "key: value" or "- value" line of YAML.
std::string yml_line(std::string_view line, std::string_view code, const Terms& terms) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i + 1 < line.size() && line[i] == '-' && line[i + 1] == ' ') i += 2;
  std::size_t colon = line.find(": ", i);
  std::size_t value_at = i;
  if (colon != std::string_view::npos) {
    value_at = colon + 2;
  } else if (i == 0 || line[i - 1] != ' ' || line.substr(0, i).find('-') == std::string_view::npos) {
    return std::string(line);
  }
  while (value_at < line.size() && line[value_at] == ' ') ++value_at;
  std::string_view value = line.substr(value_at);
  if (looks_literal(value) || value.front() == '#') return std::string(line);
  std::string out(line.substr(0, value_at));
  char quote = value.front();
  if ((quote == '"' || quote == '\'') && value.size() >= 2 && value.back() == quote) {
    out += quote;
    out += mark(code);
    out += apply_terms(value.substr(1, value.size() - 2), terms);
    out += quote;
  } else {
    out += mark(code);
    out += apply_terms(value, terms);
  }
  return out;
}

template <class Fn>
std::string each_line(std::string_view txt, Fn&& fn) {
  std::string out;
  out.reserve(txt.size() + txt.size() / 8);
  std::size_t start = 0;
  while (start <= txt.size()) {
    std::size_t end = txt.find('\n', start);
    if (end == std::string_view::npos) end = txt.size();
    out += fn(txt.substr(start, end - start));
    if (end == txt.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string pseudo_md(std::string_view txt, std::string_view code, const Terms& terms) {
  bool in_front_matter = txt.starts_with("---\n");
  bool front_matter_open = false;
  bool in_fence = false;
  return each_line(txt, [&](std::string_view line) -> std::string {
    if (in_front_matter) {
      if (line == "---") {
        if (front_matter_open) in_front_matter = false;
        front_matter_open = true;
        return std::string(line);
      }
      return yml_line(line, code, terms);
    }
    if (is_fence(line)) {
      in_fence = !in_fence;
      return std::string(line);
    }
    if (in_fence) return std::string(line);
    std::size_t lead = md_lead(line);
    std::string_view rest = line.substr(lead);
    if (!has_letters(rest) || (rest.starts_with("<") && rest.ends_with(">")) || rest.starts_with("|") || rest.starts_with("![")) {
      return std::string(line.substr(0, lead)) + translate_inline(rest, terms);
    }
    return std::string(line.substr(0, lead)) + mark(code) + translate_inline(rest, terms);
  });
}

std::string pseudo_yml(std::string_view txt, std::string_view code, const Terms& terms) {
  return each_line(txt, [&](std::string_view line) { return yml_line(line, code, terms); });
}

}  // namespace yarra::serve
