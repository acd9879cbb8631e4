/*
 * Parses ignore-file text into an ordered list of rules and tests paths against it. Reading a file
 * feeds its text through the parser, which strips markers into flags and compiles what remains as
 * a glob. Matching then consults those flags, comparing wildcard-free patterns as plain strings. A
 * file that cannot be read gives an empty list, which matches nothing.
 */
#include "lib/walk/ignore.h"

#include <xxhash.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "lib/fsio/fsio.h"

namespace yarra::walk {
namespace {

// Drops trailing blanks unless a backslash escapes them.
std::string_view trim_blanks(std::string_view line) {
  while (!line.empty() && line.back() == ' ') {
    std::size_t slashes = 0;
    // An even run of backslashes escapes itself, not the blank: one before the blank keeps it, two
    // let it go.
    for (std::size_t i = line.size() - 1; i > 0 && line[i - 1] == '\\'; --i) ++slashes;
    if (slashes % 2 == 1) break;
    line.remove_suffix(1);
  }
  return line;
}

// The pattern itself when it matches only its own text.
std::optional<std::string> literal_of(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*' || c == '?' || c == '[') return std::nullopt;
    if (c == '\\') {
      if (++i == pattern.size()) return std::nullopt;
      c = pattern[i];
    }
    out += c;
  }
  return out;
}

}  // namespace

Rules Rules::parse(std::string_view txt) {
  Rules out;
  while (!txt.empty()) {
    auto lf = txt.find('\n');
    std::string_view line = txt.substr(0, lf);
    txt.remove_prefix(lf == std::string_view::npos ? txt.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    line = trim_blanks(line);

    Rule rule;
    if (!line.empty() && line[0] == '!') {
      rule.negate = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      rule.dir_only = true;
      line.remove_suffix(1);
    }
    // Tested after the trailing slash is gone and before the leading one is: "build/" stays
    // unanchored, while "/build/" is anchored and stored as "build".
    rule.anchored = line.find('/') != std::string_view::npos;
    if (!line.empty() && line[0] == '/') line.remove_prefix(1);
    if (line.empty()) continue;
    try {
      rule.glob = glob::Glob::compile(line, glob::Mode::Path);
    } catch (const glob::Error&) {
      continue;
    }
    if (auto literal = literal_of(line)) {
      rule.literal = std::move(*literal);
      rule.is_literal = true;
    }
    out.rules_.push_back(std::move(rule));
  }
  return out;
}

Rules Rules::read(int dir_fd, const char* name, std::uint64_t* hash) {
  // Set first, so that a missing file and a failed read both leave 0.
  if (hash) *hash = 0;
  // Most folders have no ignore file: that costs no exception.
  try {
    auto txt = fsio::read_file_at_if_present(dir_fd, name, name);
    if (!txt) return {};
    if (hash) *hash = std::max<std::uint64_t>(1, XXH3_64bits(txt->data(), txt->size()));
    return parse(*txt);
  } catch (const std::system_error&) {
    // An unreadable ignore file has no rules.
    return {};
  }
}

Verdict Rules::match(std::string_view path, std::string_view name, bool is_dir) const {
  // Walking backwards, the first hit is the last matching line: with "*.md" then "!keep.md",
  // "keep.md" returns Keep before "*.md" is tried.
  for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
    if (rule->dir_only && !is_dir) continue;
    std::string_view subject = rule->anchored ? path : name;
    bool hit = rule->is_literal ? subject == rule->literal : rule->glob.matches(subject);
    if (hit) return rule->negate ? Verdict::Keep : Verdict::Ignore;
  }
  return Verdict::None;
}

}  // namespace yarra::walk
