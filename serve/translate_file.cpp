/*
 * Takes one source document into one target language and puts the result, or the reason there is
 * none, in a FileOutcome. A translation of the whole document made by a person is used first;
 * otherwise the document is cut, memory hits fill what they can, the remaining segments go to the
 * backend in one batch, and the reassembled text must pass the source's check. A FileTranslation
 * lives for one attempt, while the outcome's counters run on across both. Segments made by the
 * backend reach the memory only after the check passes. SourceFile holds the cut, masks and check,
 * so several languages can share them.
 */
#include "serve/translate_file.h"

#include <fmt/format.h>

#include <exception>

#include "serve/check.h"

namespace yarra::serve {
namespace {

// Strips all trailing line feeds before adding one, so "a\n\n" and "a" both become "a\n", and an
// empty text becomes a single line feed.
std::string with_one_line_feed(std::string txt) {
  while (!txt.empty() && txt.back() == '\n') txt.pop_back();
  txt += '\n';
  return txt;
}

// The glossary pairs a segment's words contain: a machine translation made
// under other renderings of these terms is not reused.
std::string terms_key(std::string_view words, const Terms* terms) {
  std::string key;
  if (!terms) return key;
  // Pairs are joined in list order, with \x1f inside a pair and \x1e after it, so neighbours
  // cannot run together: glossary and glosario give "glossary\x1fglosario\x1e". Terms that do not
  // occur leave the key alone, so changing them keeps the segment's stored translation usable.
  for (const auto& [term, rendering] : *terms) {
    if (find_term(words, term, 0) == std::string_view::npos) continue;
    key += term;
    key += '\x1f';
    key += rendering;
    key += '\x1e';
  }
  return key;
}

// `masked` points into the SourceFile, which must outlive this. `own` is reached through words()
// and not by a pointer, because a pointer to it would dangle once the struct is moved into the
// vector.
struct Pending {
  std::size_t segment;
  const Masked* masked;  // the source's, or `own` when glossary terms were protected in it
  std::optional<Masked> own;
  std::string terms_key;

  const Masked& words() const { return own ? *own : *masked; }
};

class FileTranslation {
 public:
  // `memory` is asked for segments; `remember` keeps what the backend made,
  // for the caller to store.
  FileTranslation(const FileTask& task, Backend& backend, Memory* memory, bool remember, const Warn& warn,
                  FileOutcome& outcome)
      : task_(task), backend_(backend), memory_(memory), remember_(remember), warn_(warn), outcome_(outcome) {}

  // The translation of every segment; throws std::runtime_error naming the
  // segment that could not be translated. What the backend made is kept in
  // `made`, for the memory, until the document passes its check.
  std::vector<std::string> segments(SourceFile& source) {
    const Segmented& doc = source.doc();
    std::vector<std::string> out;
    out.reserve(doc.segments.size());
    std::vector<Pending> pending;
    // Each pass appends exactly one entry to `out`, so out[i] belongs to segment i even when its
    // text is filled in later.
    for (std::size_t i = 0; i < doc.segments.size(); ++i) {
      const Segment& seg = doc.segments[i];
      const std::optional<Masked>& masked = source.masked(i);
      // A segment with words gets its translation below: a copy of its text
      // here would only be replaced.
      if (!masked) {
        out.push_back(seg.txt);
        continue;
      }
      out.emplace_back();
      ++outcome_.segments;
      // Built from the masked text, so a term found only inside protected markup does not count.
      std::string key = terms_key(masked->txt, task_.terms);
      if (memory_) {
        if (auto hit = memory_->find(task_.from, task_.to, seg.txt, backend_.name(), key)) {
          ++(hit->human ? outcome_.human_hits : outcome_.machine_hits);
          out[i] = std::move(hit->txt);
          continue;
        }
      }
      Pending p{i, &*masked, std::nullopt, std::move(key)};
      if (backend_.protects_terms() && task_.terms && !task_.terms->empty()) {
        // The source's mask is shared with the other target languages, whose renderings differ, so
        // the terms are protected in a copy.
        p.own = *masked;
        protect_terms(*p.own, *task_.terms);
      }
      pending.push_back(std::move(p));
    }
    if (pending.empty()) return out;
    Batch batch{task_.from, task_.to, task_.terms, {}};
    batch.segments.reserve(pending.size());
    for (const Pending& p : pending) batch.segments.push_back(p.words().txt);
    std::vector<std::string> got = call(batch);
    for (std::size_t k = 0; k < pending.size(); ++k) {
      const Pending& p = pending[k];
      // The tokens must come from the same Masked whose text was sent, hence words() in both
      // places.
      Unmasked back = unmask(got[k], p.words().tokens);
      if (!back.error.empty()) {
        // One segment alone is easier to get right than a batch.
        back = unmask(call(Batch{task_.from, task_.to, task_.terms, {p.words().txt}}).at(0), p.words().tokens);
      }
      // The number counts from 1 over all segments, including those without words. The exception
      // leaves the attempt loop in translate_file too, so the file is not tried a second time.
      if (!back.error.empty()) throw std::runtime_error(fmt::format("segment {}: {}", p.segment + 1, back.error));
      // Both this and the copy into `made` need back.txt before it is moved into `out`.
      check_terms(doc.segments[p.segment].txt, back.txt);
      if (remember_) made.push_back({doc.segments[p.segment].txt, back.txt, p.terms_key});
      out[p.segment] = std::move(back.txt);
    }
    return out;
  }

  std::vector<MachineTranslation> made;

 private:
  // Counts the call before making it, so one that throws is counted too. The size check is what
  // lets segments() index the answers by position and take at(0) of a single one.
  std::vector<std::string> call(const Batch& batch) {
    ++outcome_.backend_calls;
    std::vector<std::string> got = backend_.translate(batch);
    if (got.size() != batch.segments.size()) {
      throw std::runtime_error(fmt::format("{} returned {} translations for {} segments", backend_.name(), got.size(),
                                           batch.segments.size()));
    }
    return got;
  }

  // Only warns. The rendering must appear byte for byte, so an inflected or recapitalised form is
  // reported as well.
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
  bool remember_;
  const Warn& warn_;
  FileOutcome& outcome_;
};

}  // namespace

// Builds everything once and remembers failure as well as success: later calls throw the saved
// message without cutting again. No lock is taken, so calls on one SourceFile must not overlap.
SourceFile::Prepared& SourceFile::prepared() {
  if (prepared_) return *prepared_;
  if (!error_.empty()) throw std::runtime_error(error_);
  try {
    const bool mdx = rel_.ends_with(".mdx");
    SegmentOptions mdx_options;
    if (mdx) {
      mdx_options = options_;
      mdx_options.mdx = true;
    }
    const SegmentOptions& options = mdx ? mdx_options : options_;
    Segmented doc = yml() ? segment_yml(txt_, options) : segment_md(txt_, options);
    std::vector<std::optional<Masked>> masked;
    masked.reserve(doc.segments.size());
    // `masked` stays parallel to doc.segments; an empty entry tells segments() to copy the text
    // through unchanged.
    for (const Segment& seg : doc.segments) {
      Masked m = seg.style == Segment::Style::Markdown ? mask_md(seg.txt) : mask_plain(seg.txt);
      if (has_words(m.txt)) {
        masked.emplace_back(std::move(m));
      } else {
        masked.emplace_back();
      }
    }
    SourceCheck check = yml() ? SourceCheck::yml(txt_) : SourceCheck::md(txt_);
    prepared_.emplace(Prepared{std::move(doc), std::move(masked), std::move(check)});
  } catch (const std::exception& e) {
    error_ = e.what();
    throw;
  }
  return *prepared_;
}

FileOutcome translate_file(const FileTask& task, SourceFile& source, Backend& backend, Memory* memory,
                           const Warn& warn) {
  FileOutcome outcome;
  try {
    if (memory) {
      // Only a human translation is taken whole; it is returned without cutting the source or
      // running the check.
      if (auto whole = memory->find(task.from, task.to, task.txt, "", ""); whole && whole->human) {
        ++outcome.human_hits;
        outcome.txt = with_one_line_feed(std::move(whole->txt));
        return outcome;
      }
    }
    std::string problem;
    // A failed check is tried once more: backends are not always deterministic.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // The second attempt gets no memory to look in, so every segment with words is translated
      // afresh, but it still gathers what it makes for storing.
      FileTranslation translation(task, backend, attempt == 0 ? memory : nullptr, memory != nullptr, warn, outcome);
      std::string txt = with_one_line_feed(reassemble(source.doc(), translation.segments(source)));
      problem = source.check()(txt);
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

FileOutcome translate_file(const FileTask& task, Backend& backend, const SegmentOptions& options, Memory* memory,
                           const Warn& warn) {
  SourceFile source(task.rel, task.txt, options);
  return translate_file(task, source, backend, memory, warn);
}

}  // namespace yarra::serve
