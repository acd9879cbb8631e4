/*
 * Swaps inline markup for numbered placeholders before translation and puts the original bytes
 * back afterwards. mask_md() scans a segment once and feeds a Builder, which keeps words and
 * tokens apart until finish() joins them. protect_terms() may then turn glossary terms into
 * further placeholders, and it has to run before the text goes out, since unmask() needs the full
 * token list. unmask() checks that each token came back exactly once and that no closing one
 * precedes its opening. next_placeholder() defines what counts as a placeholder when a text is
 * read, so it must agree with placeholder().
 */
#include "serve/placeholder.h"

#include <fmt/format.h>

#include <cctype>
#include <map>

namespace yarra::serve {
namespace {

// Bytes with the high bit set belong to non-ASCII UTF-8 characters and count as letters, so a word
// like "café" has no boundary before its last letter.
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80); }
bool is_punct(char c) { return std::ispunct(static_cast<unsigned char>(c)); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The end of a run of `c` starting at `at`.
std::size_t run_end(std::string_view s, std::size_t at, char c) {
  while (at < s.size() && s[at] == c) ++at;
  return at;
}

// The end (one past) of a group opened at `at` by `open`, with nesting and
// quoted strings; npos when it does not close on this segment.
std::size_t balanced_end(std::string_view s, std::size_t at, char open, char close) {
  // depth reaches 0 at the partner of the first opener: in "{a{b}c}" it goes 1, 2, 1, 0 and the
  // result is one past the last brace.
  int depth = 0;
  char quote = 0;
  for (std::size_t i = at; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    // A bracket group holds prose, where an apostrophe is common, so quotes are ignored for '['.
    // In the other groups a closer inside quotes doesn't count, as in (u "a)b").
    if ((c == '"' || c == '\'') && open != '[') {
      quote = c;
    } else if (c == open) {
      ++depth;
    } else if (c == close && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// An HTML or JSX tag, a comment or an autolink at `at` (which holds '<').
std::size_t angle_end(std::string_view s, std::size_t at) {
  if (s.substr(at).starts_with("<!--")) {
    std::size_t end = s.find("-->", at + 4);
    return end == std::string_view::npos ? end : end + 3;
  }
  std::size_t i = at + 1;
  if (i < s.size() && s[i] == '/') ++i;
  // A letter must follow '<' or '</', so "a < b" and "<5" stay plain text.
  if (i >= s.size() || !std::isalpha(static_cast<unsigned char>(s[i]))) return std::string_view::npos;
  char quote = 0;
  int braces = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '{') {
      // Inside JSX braces '<' and '>' are ordinary characters: in <A b={x > 1}> only the last '>'
      // ends the tag.
      ++braces;
    } else if (c == '}') {
      --braces;
    } else if (c == '<' && braces == 0) {
      // A second '<' outside quotes and braces means the first one didn't open a tag; the scan in
      // mask_md() will try the second on its own.
      return std::string_view::npos;
    } else if (c == '>' && braces == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Accepts named and numeric forms such as &amp; and &#39;. The name needs 1 to 32 letters or
// digits followed directly by ';', so "R&D" and "&;" stay text.
std::size_t entity_end(std::string_view s, std::size_t at) {
  std::size_t i = at + 1;
  if (i < s.size() && s[i] == '#') ++i;
  std::size_t start = i;
  while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i])) && i - start < 32) ++i;
  return i > start && i < s.size() && s[i] == ';' ? i + 1 : std::string_view::npos;
}

std::size_t url_end(std::string_view s, std::size_t at) {
  std::size_t i = at;
  while (i < s.size() && !is_space(s[i]) && s[i] != '<' && s[i] != '>') ++i;
  while (i > at && std::string_view(".,:;!?)'\"*_").find(s[i - 1]) != std::string_view::npos) --i;
  return i;
}

// The end of a link's destination part right after its ']': "(url "title")",
// "[ref]" or nothing.
std::size_t link_tail_end(std::string_view s, std::size_t after) {
  // A tail that doesn't close is left as text, and the closing token then covers just the ']'.
  if (after < s.size() && (s[after] == '(' || s[after] == '[')) {
    std::size_t end = balanced_end(s, after, s[after], s[after] == '(' ? ')' : ']');
    if (end != std::string_view::npos) return end;
  }
  return after;
}

// Collects words and tokens in source order. Placeholders are written only in finish(), because a
// token's kind, and with it the placeholder's form, can still change through unpair().
class Builder {
 public:
  void text(std::string_view t) { out_.txt += t; }
  void standalone(std::string_view bytes) { add({Token::Kind::Standalone, next_++, std::string(bytes)}); }
  // Returns the token's index, which stays valid as tokens are only appended. The caller needs it
  // for close() or unpair().
  std::size_t open(std::string_view bytes) {
    add({Token::Kind::Open, next_++, std::string(bytes)});
    return out_.tokens.size() - 1;
  }
  void close(std::size_t open_at, std::string_view bytes) {
    // A closing token takes the id of its opener, which is what ties <g2> to </g2>.
    add({Token::Kind::Close, out_.tokens[open_at].id, std::string(bytes)});
  }
  // An opener that found no partner stands alone.
  void unpair(std::size_t open_at) { out_.tokens[open_at].kind = Token::Kind::Standalone; }

  // Marks were added as the text grew, so their positions never go backwards and one pass can
  // weave the placeholders in. It moves the result out, so it is the last call on a Builder.
  Masked finish() {
    std::string txt;
    std::size_t at = 0;
    for (const auto& [pos, index] : marks_) {
      txt += std::string_view(out_.txt).substr(at, pos - at);
      txt += placeholder(out_.tokens[index]);
      at = pos;
    }
    txt += std::string_view(out_.txt).substr(at);
    out_.txt = std::move(txt);
    return std::move(out_);
  }

 private:
  void add(Token token) {
    marks_.emplace_back(out_.txt.size(), out_.tokens.size());
    out_.tokens.push_back(std::move(token));
  }
  Masked out_;
  std::vector<std::pair<std::size_t, std::size_t>> marks_;  // (position in words, token)
  unsigned next_ = 1;
};

}  // namespace

// The form depends on kind and id alone. A pair shares its id but differs by the slash, so
// placeholders within one token list stay distinct.
std::string placeholder(const Token& token) {
  switch (token.kind) {
    case Token::Kind::Open: return fmt::format("<g{}>", token.id);
    case Token::Kind::Close: return fmt::format("</g{}>", token.id);
    case Token::Kind::Standalone: break;
  }
  return fmt::format("<x{}/>", token.id);
}

// Walks the segment left to right; at each position the first matching branch wins. Text from
// text_start to i is pending and reaches the Builder with the next emit() or the final flush. A
// branch that merely advances i therefore leaves those characters as words. Source text that
// already looks like <x1/> is masked as a tag, so it can't be mistaken for a real placeholder.
Masked mask_md(std::string_view s) {
  Builder b;
  std::vector<std::size_t> brackets;                         // open '[' tokens
  std::map<std::string, std::size_t, std::less<>> emphasis;  // open delimiter runs
  std::size_t i = 0;
  std::size_t text_start = 0;
  auto flush = [&] { b.text(s.substr(text_start, i - text_start)); };
  // Writes the pending text first so the token's mark lands behind it, then moves both positions
  // past the markup.
  auto emit = [&](std::size_t end, auto&& add) {
    flush();
    add(s.substr(i, end - i));
    i = text_start = end;
  };
  // Every branch tests the character before anything longer: most
  // characters are letters that open nothing.
  while (i < s.size()) {
    const char c = s[i];
    std::size_t end = std::string_view::npos;
    if (c == '\\' && i + 1 < s.size() && (is_punct(s[i + 1]) || s[i + 1] == '\n')) {
      // An escaped character is kept together with its backslash. For a hard line break only the
      // backslash is masked, and the newline stays among the words.
      emit(s[i + 1] == '\n' ? i + 1 : i + 2, [&](auto t) { b.standalone(t); });
    } else if (c == '`') {
      std::size_t run = run_end(s, i, '`');
      std::string_view fence = s.substr(i, run - i);
      std::size_t close = s.find(fence, run);
      // A code span closes only at a run of backticks as long as its opener, so longer runs are
      // skipped: ``a```b`` ends at the last pair.
      while (close != std::string_view::npos && run_end(s, close, '`') != close + fence.size()) {
        close = s.find(fence, run_end(s, close, '`'));
      }
      if (close == std::string_view::npos) {
        // Without a closing run the backticks are literal text. The whole run is skipped, so its
        // tail isn't tried as a shorter opener.
        i = run;
      } else {
        emit(close + fence.size(), [&](auto t) { b.standalone(t); });
      }
    } else if (c == '<' && (end = angle_end(s, i)) != std::string_view::npos) {
      emit(end, [&](auto t) { b.standalone(t); });
    } else if (c == '{' && (end = balanced_end(s, i, '{', '}')) != std::string_view::npos) {
      emit(end, [&](auto t) { b.standalone(t); });
    } else if (c == '&' && (end = entity_end(s, i)) != std::string_view::npos) {
      emit(end, [&](auto t) { b.standalone(t); });
    } else if (c == 'h' && (s.substr(i).starts_with("http://") || s.substr(i).starts_with("https://")) &&
               (i == 0 || !is_alnum(s[i - 1]))) {
      emit(url_end(s, i), [&](auto t) { b.standalone(t); });
    } else if (c == '[' && s.substr(i).starts_with("[^") &&
               (end = balanced_end(s, i, '[', ']')) != std::string_view::npos) {
      emit(end, [&](auto t) { b.standalone(t); });
    } else if (c == '[' || (c == '!' && i + 1 < s.size() && s[i + 1] == '[')) {
      // Opens a link or image whose text stays translatable; "![" is taken as one token.
      emit(i + (c == '!' ? 2 : 1), [&](auto t) { brackets.push_back(b.open(t)); });
    } else if (c == ']' && !brackets.empty()) {
      std::size_t open = brackets.back();
      brackets.pop_back();
      // Brackets nest, so the last one opened is closed first. The destination travels inside the
      // closing token: [docs](u) becomes <g1>docs</g1>, where </g1> stands for "](u)".
      emit(link_tail_end(s, i + 1), [&](auto t) { b.close(open, t); });
    } else if (c == '*' || c == '~' || (c == '_' && (i == 0 || !is_alnum(s[i - 1])))) {
      std::size_t run = run_end(s, i, c);
      const bool left_space = i == 0 || is_space(s[i - 1]);
      const bool right_space = run == s.size() || is_space(s[run]);
      const bool intraword_underscore = c == '_' && run < s.size() && is_alnum(s[run]) && i > 0 && is_alnum(s[i - 1]);
      // A run with blanks on both sides is literal, like the star in "2 * 3", and so is a single
      // tilde as in "~5".
      if ((left_space && right_space) || intraword_underscore || (c == '~' && run - i < 2)) {
        i = run;
      } else {
        // The whole run is the key, so "*" and "**" are matched separately. In "**big**" the first
        // run opens g1 and the second, following a letter, closes it.
        std::string key(s.substr(i, run - i));
        auto it = emphasis.find(key);
        if (it != emphasis.end() && !left_space) {
          std::size_t open = it->second;
          emphasis.erase(it);
          emit(run, [&](auto t) { b.close(open, t); });
        } else if (!right_space) {
          if (it != emphasis.end()) {
            // A second opener of the same run replaces the first. The old entry must go before the
            // emplace, which would otherwise keep it and leave the new token without a partner.
            b.unpair(it->second);
            emphasis.erase(it);
          }
          emit(run, [&](auto t) { emphasis.emplace(key, b.open(t)); });
        } else {
          i = run;
        }
      }
    } else {
      ++i;
    }
  }
  flush();
  // Openers still waiting at the end had no partner. They must become standalone before finish(),
  // or the text would hold a <gN> with no </gN>.
  for (std::size_t open : brackets) b.unpair(open);
  for (const auto& [key, open] : emphasis) b.unpair(open);
  return b.finish();
}

Masked mask_plain(std::string_view segment) { return {std::string(segment), {}}; }

// Recognises exactly <xN/>, <gN> and </gN> with at least one digit, and passes over other uses of
// '<'. For "<x12/>" at position 5 it returns {5, 6}.
std::pair<std::size_t, std::size_t> next_placeholder(std::string_view txt, std::size_t from) {
  for (std::size_t at = txt.find('<', from); at != std::string_view::npos; at = txt.find('<', at + 1)) {
    std::size_t i = at + 1;
    const bool closing = i < txt.size() && txt[i] == '/';
    if (closing) ++i;
    if (i >= txt.size() || (txt[i] != 'x' && txt[i] != 'g')) continue;
    const char kind = txt[i++];
    std::size_t digits = i;
    while (i < txt.size() && std::isdigit(static_cast<unsigned char>(txt[i]))) ++i;
    if (i == digits) continue;
    if (kind == 'x' && !closing && txt.substr(i).starts_with("/>")) return {at, i + 2 - at};
    if (kind == 'g' && i < txt.size() && txt[i] == '>') return {at, i + 1 - at};
  }
  return {std::string_view::npos, 0};
}

// Case-sensitive. A hit counts only when neither neighbour is a letter or digit: "port" in "export
// port" is refused at 2 and found at 7. The ends of words count as boundaries.
std::size_t find_term(std::string_view words, std::string_view term, std::size_t from) {
  // find() matches an empty string at each position, so an empty term must be turned away here.
  if (term.empty()) return std::string_view::npos;
  for (std::size_t hit = words.find(term, from); hit != std::string_view::npos; hit = words.find(term, hit + 1)) {
    const std::size_t end = hit + term.size();
    if ((hit == 0 || !is_alnum(words[hit - 1])) && (end == words.size() || !is_alnum(words[end]))) return hit;
  }
  return std::string_view::npos;
}

// Terms are applied in list order and the text inside placeholders is skipped, so an earlier term
// wins. With "API" before "API key", only "API" is replaced and "key" stays a word; the reverse
// order protects the whole phrase.
void protect_terms(Masked& masked, const Terms& terms) {
  unsigned next = 1;
  // New ids start above the highest one in use, since a repeated id would give two tokens the same
  // placeholder.
  for (const Token& t : masked.tokens) next = std::max(next, t.id + 1);
  for (const auto& [term, rendering] : terms) {
    if (term.empty()) continue;
    masked.txt = map_words(masked.txt, [&](std::string_view words) {
      std::string out;
      std::size_t at = 0;
      for (std::size_t hit = find_term(words, term, 0); hit != std::string_view::npos;
           hit = find_term(words, term, at)) {
        // The token carries the rendering rather than the source term, so unmask() puts the
        // translation in directly. Each occurrence gets its own id because a placeholder may come
        // back only once.
        Token token{Token::Kind::Standalone, next++, rendering};
        out += words.substr(at, hit - at);
        out += placeholder(token);
        masked.tokens.push_back(std::move(token));
        at = hit + term.size();
      }
      out += words.substr(at);
      return out;
    });
  }
}

// Placeholders may move, as word order differs between languages, but each must appear once and a
// closing one after its opening. On an error the result's text is incomplete, so check error
// before using txt.
Unmasked unmask(std::string_view translated, const std::vector<Token>& tokens) {
  std::map<std::string, std::size_t, std::less<>> by_placeholder;
  // The tokens are looked up by their placeholder text, so their order in the list doesn't matter;
  // protect_terms() appends its own at the end.
  for (std::size_t i = 0; i < tokens.size(); ++i) by_placeholder.emplace(placeholder(tokens[i]), i);
  std::vector<bool> seen(tokens.size(), false);
  std::map<unsigned, bool> opened;
  Unmasked out;
  std::size_t at = 0;
  for (;;) {
    auto [start, len] = next_placeholder(translated, at);
    out.txt += translated.substr(at, start == std::string_view::npos ? std::string_view::npos : start - at);
    if (start == std::string_view::npos) break;
    const std::string_view name = translated.substr(start, len);
    auto it = by_placeholder.find(name);
    if (it == by_placeholder.end()) {
      out.error = fmt::format("unknown placeholder {}", name);
      return out;
    }
    const Token& token = tokens[it->second];
    if (seen[it->second]) {
      out.error = fmt::format("placeholder {} came back twice", name);
      return out;
    }
    // Looking up an id that hasn't been opened inserts false, which reads as "not yet".
    if (token.kind == Token::Kind::Close && !opened[token.id]) {
      out.error = fmt::format("placeholder {} came back before its opening", name);
      return out;
    }
    if (token.kind == Token::Kind::Open) opened[token.id] = true;
    seen[it->second] = true;
    // Restored bytes go straight to the output and aren't scanned again, so original text that
    // itself looks like a placeholder is left alone.
    out.txt += token.bytes;
    at = start + len;
  }
  // Reports the first missing token in list order, with its original bytes, so the message tells
  // what was lost.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!seen[i]) {
      out.error = fmt::format("placeholder {} for \"{}\" was lost", placeholder(tokens[i]), tokens[i].bytes);
      return out;
    }
  }
  return out;
}

// Uses map_words() only to visit the words and drops its result. Digits and ASCII punctuation
// don't count, so "<x1/> 42." has nothing to translate, while a byte outside ASCII does count.
bool has_words(std::string_view masked) {
  bool found = false;
  map_words(masked, [&](std::string_view words) {
    for (char c : words) found = found || std::isalpha(static_cast<unsigned char>(c)) || (c & 0x80);
    return std::string();
  });
  return found;
}

}  // namespace yarra::serve
