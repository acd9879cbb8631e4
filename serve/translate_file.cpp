#include "serve/translate_file.h"

#include <fmt/format.h>

#include <exception>

#include "serve/check.h"

namespace yarra::serve {
namespace {

std::string with_one_line_feed(std::string txt) {
  while (!txt.empty() && txt.back() == '\n') txt.pop_back();
  txt += '\n';
  return txt;
}

bool is_yml(std::string_view rel) { return rel.ends_with(".yml") || rel.ends_with(".yaml"); }

// The glossary pairs a segment's words contain: a machine translation made
// under other renderings of these terms is not reused.
std::string terms_key(std::string_view words, const Terms* terms) {
  std::string key;
  if (!terms) return key;
  for (const auto& [term, rendering] : *terms) {
    if (find_term(words, term, 0) == std::string_view::npos) continue;
    key += term;
    key += '\x1f';
    key += rendering;
    key += '\x1e';
  }
  return key;
}

struct Pending {
  std::size_t segment;
  Masked masked;
  std::string terms_key;
};

class FileTranslation {
 public:
  FileTranslation(const FileTask& task, Backend& backend, Memory* memory, const Warn& warn, FileOutcome& outcome)
      : task_(task), backend_(backend), memory_(memory), warn_(warn), outcome_(outcome) {}

  // The translation of every segment; throws std::runtime_error naming the
  // segment that could not be translated. What the backend made is kept in
  // `made` until the document passes its check.
  std::vector<std::string> segments(const Segmented& doc) {
    std::vector<std::string> out;
    std::vector<Pending> pending;
    for (std::size_t i = 0; i < doc.segments.size(); ++i) {
      const Segment& seg = doc.segments[i];
      out.push_back(seg.txt);
      Masked masked = seg.style == Segment::Style::Markdown ? mask_md(seg.txt) : mask_plain(seg.txt);
      if (!has_words(masked.txt)) continue;
      ++outcome_.segments;
      std::string key = terms_key(masked.txt, task_.terms);
      if (memory_) {
        if (auto hit = memory_->find(task_.from, task_.to, seg.txt, backend_.name(), key)) {
          ++(hit->human ? outcome_.human_hits : outcome_.machine_hits);
          out[i] = std::move(hit->txt);
          continue;
        }
      }
      if (backend_.protects_terms() && task_.terms) protect_terms(masked, *task_.terms);
      pending.push_back({i, std::move(masked), std::move(key)});
    }
    if (pending.empty()) return out;
    Batch batch{task_.from, task_.to, task_.terms, {}};
    for (const Pending& p : pending) batch.segments.push_back(p.masked.txt);
    std::vector<std::string> got = call(batch);
    for (std::size_t k = 0; k < pending.size(); ++k) {
      const Pending& p = pending[k];
      Unmasked back = unmask(got[k], p.masked.tokens);
      if (!back.error.empty()) {
        // One segment alone is easier to get right than a batch.
        back = unmask(call(Batch{task_.from, task_.to, task_.terms, {p.masked.txt}}).at(0), p.masked.tokens);
      }
      if (!back.error.empty()) throw std::runtime_error(fmt::format("segment {}: {}", p.segment + 1, back.error));
      check_terms(doc.segments[p.segment].txt, back.txt);
      made.push_back({doc.segments[p.segment].txt, back.txt, p.terms_key});
      out[p.segment] = std::move(back.txt);
    }
    return out;
  }

  std::vector<MachineTranslation> made;

 private:
  std::vector<std::string> call(const Batch& batch) {
    ++outcome_.backend_calls;
    std::vector<std::string> got = backend_.translate(batch);
    if (got.size() != batch.segments.size()) {
      throw std::runtime_error(fmt::format("{} returned {} translations for {} segments", backend_.name(), got.size(),
                                           batch.segments.size()));
    }
    return got;
  }

  void check_terms(std::string_view source, std::string_view translation) {
    if (!task_.terms) return;
    for (const auto& [term, rendering] : *task_.terms) {
      if (find_term(source, term, 0) != std::string_view::npos &&
          translation.find(rendering) == std::string_view::npos) {
        warn_(
            fmt::format("{} -> {}: glossary term \"{}\" not rendered as \"{}\"", task_.rel, task_.to, term, rendering));
      }
    }
  }

  const FileTask& task_;
  Backend& backend_;
  Memory* memory_;
  const Warn& warn_;
  FileOutcome& outcome_;
};

}  // namespace

FileOutcome translate_file(const FileTask& task, Backend& backend, const SegmentOptions& options, Memory* memory,
                           const Warn& warn) {
  FileOutcome outcome;
  try {
    if (memory) {
      if (auto whole = memory->find(task.from, task.to, task.txt, "", ""); whole && whole->human) {
        ++outcome.human_hits;
        outcome.txt = with_one_line_feed(std::move(whole->txt));
        return outcome;
      }
    }
    const bool yml = is_yml(task.rel);
    SegmentOptions file_options = options;
    file_options.mdx = task.rel.ends_with(".mdx");
    const Segmented doc = yml ? segment_yml(task.txt, file_options) : segment_md(task.txt, file_options);
    std::string problem;
    // A failed check is tried once more: backends are not always deterministic.
    for (int attempt = 0; attempt < 2; ++attempt) {
      FileTranslation translation(task, backend, attempt == 0 ? memory : nullptr, warn, outcome);
      std::string txt = with_one_line_feed(reassemble(doc, translation.segments(doc)));
      problem = yml ? check_yml(task.txt, txt) : check_md(task.txt, txt);
      if (problem.empty()) {
        if (memory && !translation.made.empty())
          memory->put_machine(task.from, task.to, backend.name(), translation.made);
        outcome.txt = std::move(txt);
        return outcome;
      }
    }
    outcome.failed = true;
    outcome.txt = "the translation failed its check: " + problem;
  } catch (const std::exception& e) {
    outcome.failed = true;
    outcome.txt = e.what();
  }
  return outcome;
}

}  // namespace yarra::serve
