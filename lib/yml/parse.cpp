/*
 * Turns YAML text into one Node tree per document by consuming libfyaml's event stream. Containers
 * wait on a stack while they are open; a finished node goes through finish(), which records its
 * anchor and hands it to the innermost open container, or makes it the document's root. Aliases
 * are replaced by copies of the recorded nodes, within limits on count and depth. Library errors
 * and the builder's own both end as an Error that starts with the file name, and then no documents
 * are returned.
 */
#include <libfyaml.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>

#include "lib/yml/fyaml_faults.h"
#include "lib/yml/schema.h"
#include "lib/yml/yml.h"

namespace yarra::yml {
namespace {

// Aliases may repeat a node, but not without bound: a few lines of nested
// aliases would otherwise expand to billions of nodes. Nesting is bounded
// too, by text or by aliases, so that walking the tree cannot exhaust the
// stack.
constexpr std::size_t k_alias_node_budget = 1'000'000;
constexpr std::size_t k_max_height = 1000;

struct DiagFree {
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};
struct ParserFree {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};

void drop_output(fy_diag*, void*, const char*, size_t) {}

// The view points into the library's memory, so text that must outlast the event is copied. A
// missing token and an empty one look the same.
std::string_view token_text(fy_token* t) {
  if (!t) return {};
  size_t len = 0;
  const char* txt = fy_token_get_text(t, &len);
  return txt ? std::string_view(txt, len) : std::string_view();
}

// An explicit tag wins over style and text: !!int "5" is an Int although it is quoted. Tags other
// than the four named give Str. Untagged, only plain scalars are tested for null, numbers and the
// like, so a quoted "5" stays a Str.
Kind scalar_kind(fy_event* ev, std::string_view txt) {
  std::string_view tag = token_text(fy_event_get_tag_token(ev));
  if (!tag.empty()) {
    constexpr std::string_view core = "tag:yaml.org,2002:";
    if (tag.starts_with(core)) {
      std::string_view name = tag.substr(core.size());
      if (name == "null") return Kind::Null;
      if (name == "bool") return Kind::Bool;
      if (name == "int") return Kind::Int;
      if (name == "float") return Kind::Float;
    }
    return Kind::Str;
  }
  if (fy_token_scalar_style(fy_event_get_token(ev)) != FYSS_PLAIN) return Kind::Str;
  return plain_kind(txt);
}

// A node under construction with the measures the alias bounds need.
struct Built {
  // A scalar counts 1 in both measures. For [a, [b, c]] the inner list has height 2 and size 3,
  // the outer one height 3 and size 5.
  Node node;
  std::size_t height = 1;
  std::size_t size = 1;
};

struct Frame {
  Built built;
  // Kept here until the container closes, and only then recorded. An alias inside the container
  // therefore cannot mean the container itself, which rules out cycles.
  std::string anchor;
  bool has_key = false;
  Node key;
};

class Builder {
 public:
  explicit Builder(std::string_view file) : file_(file) {}

  void run(std::string_view txt) {
    txt_ = txt;
    fy_diag_cfg dcfg;
    fy_diag_cfg_default(&dcfg);
    dcfg.fp = nullptr;
    dcfg.output_fn = drop_output;
    dcfg.colorize = false;
    std::unique_ptr<fy_diag, DiagFree> diag(fy_diag_create(&dcfg));
    if (!diag) throw Error(std::string(file_) + ": cannot create the YAML diagnostics");
    fy_diag_set_collect_errors(diag.get(), true);

    fy_parse_cfg cfg{};
    // Duplicate keys are let through on purpose: the entries all land in the map, in the order of
    // the text.
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_COLLECT_DIAG | FYPCF_ALLOW_DUPLICATE_KEYS |
                                                FYPCF_DEFAULT_VERSION_1_2);
    cfg.diag = diag.get();
    // Declared after diag and so destroyed before it, on a throw too.
    std::unique_ptr<fy_parser, ParserFree> parser(fy_parser_create(&cfg));
    if (!parser) throw Error(std::string(file_) + ": cannot create the YAML parser");
    if (fy_parser_set_string(parser.get(), txt.data(), txt.size()) != 0) {
      throw Error(std::string(file_) + ": cannot read the YAML text");
    }
    parser_ = parser.get();
    // A null event means either the end of the text or an error, hence the check of the stream
    // after the loop.
    while (fy_event* ev = fy_parser_parse(parser_)) {
      auto free_ev = [this](fy_event* e) { fy_parser_event_free(parser_, e); };
      std::unique_ptr<fy_event, decltype(free_ev)> hold(ev, free_ev);
      on_event(ev);
    }
    if (fy_parser_get_stream_error(parser_)) {
      const fy_diag_error* first = first_error(diag.get());
      // release() keeps the deleter from destroying the parser. The message stays readable, as it
      // belongs to diag.
      if (first && first->msg && is_poisoned(first->msg)) keep_forever(parser.release());
      throw error_at(first);
    }
  }

  std::vector<Node> docs;

 private:
  // The first error names the cause; warnings before it do not.
  static const fy_diag_error* first_error(fy_diag* diag) {
    fy_diag_error* first = nullptr;
    void* it = nullptr;
    while (fy_diag_error* e = fy_diag_errors_iterate(diag, &it)) {
      if (!first) first = e;
      if (e->type >= FYET_ERROR) return e;
    }
    return first;
  }

  Error error_at(const fy_diag_error* first) const {
    if (!first) return Error(std::string(file_) + ": invalid YAML");
    return Error(std::string(file_) + ":" + std::to_string(first->line) + ":" + std::to_string(first->column) + ": " +
                 (first->msg ? first->msg : "invalid YAML"));
  }

  [[noreturn]] void fail_at(fy_event* ev, const std::string& why) const {
    const fy_mark* m = fy_event_start_mark(ev);
    std::string where = m ? ":" + std::to_string(m->line + 1) + ":" + std::to_string(m->column + 1) : "";
    throw Error(std::string(file_) + where + ": " + why);
  }

  void on_event(fy_event* ev) {
    switch (ev->type) {
      case FYET_DOCUMENT_START:
        doc_ = Built{};
        // Anchors end with their document. alias_nodes_ is not reset, so the budget covers the
        // whole text.
        anchors_.clear();
        break;
      case FYET_DOCUMENT_END: docs.push_back(std::move(doc_.node)); break;
      case FYET_SCALAR: {
        Built b;
        b.node.txt = scalar_text(fy_event_get_token(ev));
        b.node.kind = scalar_kind(ev, b.node.txt);
        finish(std::move(b), std::string(token_text(fy_event_get_anchor_token(ev))));
        break;
      }
      case FYET_SEQUENCE_START:
      case FYET_MAPPING_START: {
        if (stack_.size() >= k_max_height) fail_at(ev, "nested too deep");
        Frame f;
        f.built.node.kind = ev->type == FYET_SEQUENCE_START ? Kind::Seq : Kind::Map;
        f.anchor = std::string(token_text(fy_event_get_anchor_token(ev)));
        stack_.push_back(std::move(f));
        break;
      }
      case FYET_SEQUENCE_END:
      case FYET_MAPPING_END: {
        // Taken off the stack before finish(), which would otherwise place the container in
        // itself.
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        finish(std::move(f.built), std::move(f.anchor));
        break;
      }
      case FYET_ALIAS: {
        std::string name(token_text(fy_event_get_token(ev)));
        auto it = anchors_.find(name);
        if (it == anchors_.end()) fail_at(ev, "unknown alias '" + name + "'");
        const Built& target = it->second;
        // Sizes include what aliases inside the target already expanded to. A list of 9 scalars
        // has size 10; a list of 9 aliases to it costs 90 and has size 91; 9 aliases to that cost
        // 819 more. Both limits are tested before the copy is made.
        alias_nodes_ += target.size;
        if (alias_nodes_ > k_alias_node_budget) fail_at(ev, "aliases expand to too many nodes");
        if (stack_.size() + target.height > k_max_height) fail_at(ev, "aliases nest too deep");
        finish(Built(target), {});
        break;
      }
      default: break;
    }
  }

  std::string scalar_text(fy_token* t) const {
    if (fy_token_scalar_style(t) == FYSS_SINGLE_QUOTED) {
      const fy_mark* start = fy_token_start_mark(t);
      const fy_mark* end = fy_token_end_mark(t);
      // The marks hold the text between the quotes.
      if (start && end && start->input_pos > 0 && start->input_pos <= end->input_pos && end->input_pos < txt_.size()) {
        // In the text k: 'ab' the marks are 4 and 6, which cuts out ab. single_quoted_text() may
        // call parse() again, but with the escaped quotes replaced, so it goes no deeper than
        // that.
        auto own = single_quoted_text(txt_.substr(start->input_pos, end->input_pos - start->input_pos));
        if (own) return std::move(*own);
      }
    }
    return std::string(token_text(t));
  }

  // A complete node: remembered under its anchor, then placed in its parent.
  void finish(Built b, std::string anchor) {
    // Copied before b is moved away below. An anchor defined again replaces the old node for later
    // aliases; earlier ones keep their copy.
    if (!anchor.empty()) anchors_.insert_or_assign(std::move(anchor), b);
    if (stack_.empty()) {
      doc_ = std::move(b);
      return;
    }
    Frame& parent = stack_.back();
    parent.built.height = std::max(parent.built.height, b.height + 1);
    parent.built.size += b.size;
    Node& p = parent.built.node;
    // In a map, nodes arrive as key, value, key, value: the first is parked in the frame, the
    // second completes the entry and clears the key for the next pair.
    if (p.kind == Kind::Seq) {
      p.seq.push_back(std::move(b.node));
    } else if (!parent.has_key) {
      parent.key = std::move(b.node);
      parent.has_key = true;
    } else {
      p.map.push_back(Node::Entry{std::move(parent.key), std::move(b.node)});
      parent.key = Node{};
      parent.has_key = false;
    }
  }

  std::string_view file_;
  std::string_view txt_;
  fy_parser* parser_ = nullptr;
  Built doc_;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Built> anchors_;
  std::size_t alias_nodes_ = 0;
};

}  // namespace

std::vector<Node> parse(std::string_view txt, std::string_view file) {
  Builder b(file);
  b.run(txt);
  return std::move(b.docs);
}

}  // namespace yarra::yml
