#pragma once
// Inline markup inside a segment travels to a backend as placeholders, so a
// translator can move it with the words but cannot damage it: <x3/> stands
// for a piece kept as it is (inline code, a URL, an HTML tag), <g2> ... </g2>
// for a pair around translatable words (emphasis, the text of a link).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yarra::serve {

// Glossary pairs (term, rendering).
using Terms = std::vector<std::pair<std::string, std::string>>;

struct Token {
  enum class Kind { Standalone, Open, Close };
  Kind kind = Kind::Standalone;
  unsigned id = 0;
  std::string bytes;  // what the placeholder stands for
};

struct Masked {
  std::string txt;  // the words, with placeholders
  std::vector<Token> tokens;
};

// "<x3/>", "<g2>" or "</g2>".
std::string placeholder(const Token& token);

// Replaces the inline markup of a Markdown segment with placeholders.
Masked mask_md(std::string_view segment);
// A segment of plain words (a YAML value): nothing to protect.
Masked mask_plain(std::string_view segment);

// Where `term` next stands as a whole word in `words`, at or after `from`.
std::size_t find_term(std::string_view words, std::string_view term, std::size_t from);

// Replaces whole-word occurrences of glossary terms with placeholders that
// stand for their renderings, so that the backend cannot change them.
void protect_terms(Masked& masked, const Terms& terms);

struct Unmasked {
  std::string txt;
  std::string error;  // empty when every placeholder came back once, in order
};

// Puts back what the placeholders of `translated` stand for.
Unmasked unmask(std::string_view translated, const std::vector<Token>& tokens);

// Whether a masked text has words to translate at all.
bool has_words(std::string_view masked);

// Applies `fn` to each run of words between placeholders and returns the
// text with the placeholders where they were.
template <class Fn>
std::string map_words(std::string_view masked, Fn&& fn);

// Where the next placeholder of `txt` starts at or after `from`, and its
// length; npos when there is none.
std::pair<std::size_t, std::size_t> next_placeholder(std::string_view txt, std::size_t from);

template <class Fn>
std::string map_words(std::string_view masked, Fn&& fn) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    auto [start, len] = next_placeholder(masked, at);
    if (start == std::string_view::npos) {
      out += fn(masked.substr(at));
      return out;
    }
    out += fn(masked.substr(at, start - at));
    out += masked.substr(start, len);
    at = start + len;
  }
}

}  // namespace yarra::serve
