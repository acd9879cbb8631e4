#include "lib/yml/fyaml_faults.h"

#include <mutex>
#include <vector>

#include "lib/yml/yml.h"

namespace yarra::yml {
namespace {

// A private-use character that `s` does not hold, in UTF-8.
std::string absent_char(std::string_view s) {
  for (char32_t c = 0xE000;; ++c) {
    std::string u8{static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                   static_cast<char>(0x80 | (c & 0x3F))};
    if (s.find(u8) == std::string_view::npos) return u8;
  }
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  for (auto at = s.find(from); at != std::string_view::npos; at = s.find(from)) {
    out.append(s.substr(0, at)).append(to);
    s.remove_prefix(at + from.size());
  }
  return out.append(s);
}

}  // namespace

bool is_poisoned(std::string_view first_error) {
  return first_error == "cannot use tab for indentation of block entry";
}

void keep_forever(fy_parser* parser) {
  static std::mutex mutex;
  static auto* kept = new std::vector<fy_parser*>;
  std::lock_guard lock(mutex);
  kept->push_back(parser);
}

std::optional<std::string> single_quoted_text(std::string_view body) {
  if (body.find("''''") == std::string_view::npos) return std::nullopt;
  if (body.find_first_of("\r\n") == std::string_view::npos) {
    return replace_all(body, "''", "'");
  }
  // Line separators only YAML 1.1 breaks at are left to the library.
  for (std::string_view sep : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    if (body.find(sep) != std::string_view::npos) return std::nullopt;
  }
  // Lines are folded by the library, which folds them the same way with
  // every escaped quote replaced by a character the text lacks. A space at
  // the start of each further line changes nothing (leading blanks go) but
  // keeps a line of "---" from reading as a document marker.
  std::string mark = absent_char(body);
  std::string doc = "'";
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\'') {
      doc += mark;
      ++i;
      continue;
    }
    doc += c;
    if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    if ((c == '\n' || c == '\r') && i + 1 < body.size()) doc += ' ';
  }
  doc += '\'';
  std::vector<Node> docs;
  try {
    docs = parse(doc, "");
  } catch (const Error&) {
    return std::nullopt;
  }
  if (docs.size() != 1 || !docs[0].is_str()) return std::nullopt;
  return replace_all(docs[0].txt, mark, "'");
}

}  // namespace yarra::yml
