#pragma once
// A light YAML tree read from libfyaml's events, with scalars resolved by
// the YAML 1.2 core schema, and the scalar writer of the source map.
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yarra::yml {

// Core-schema kinds. Plain `~`, `null`, `Null`, `NULL` and the empty plain
// scalar are Null; quoted or `!!str`-tagged scalars are always Str; `yes`
// and `no` are strings.
enum class Kind { Null, Bool, Int, Float, Str, Seq, Map };

struct Node {
  Kind kind = Kind::Null;
  std::string txt;        // the scalar's text (any scalar kind)
  std::vector<Node> seq;  // Seq items
  struct Entry;
  std::vector<Entry> map;  // Map entries in file order, duplicates kept

  bool is_null() const { return kind == Kind::Null; }
  bool is_str() const { return kind == Kind::Str; }
  bool is_map() const { return kind == Kind::Map; }
};

// A key and its value. Not a std::pair, which would need Node complete
// where Node is still being defined.
struct Node::Entry {
  Node first;
  Node second;
};

// The reader's error; what() names the file, line and column and the problem.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses every document of `txt`; `file` names the source in error texts.
// An empty stream gives no documents.
std::vector<Node> parse(std::string_view txt, std::string_view file);

// `s` as a YAML scalar for block context: plain when it reads back as the
// same string under the core schema, otherwise double-quoted with escapes.
// Bytes that are not UTF-8 are written as U+FFFD.
std::string scalar(std::string_view s);
// Whether scalar() writes `s` plain, as it is.
bool is_plain(std::string_view s);

}  // namespace yarra::yml
