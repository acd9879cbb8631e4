/*
 * Stores hand-edited documents in the translation memory as human translations. The source is
 * looked up by its key and cut into segments once; each edit is cut with the same options and
 * paired with it by index, or stored whole when the two do not align.
 */
#include "serve/learn.h"

#include "lib/langs/lang.h"

namespace yarra::serve {
namespace {

Segmented segmented(std::string_view txt, proto_tran::Filetype type, const SegmentOptions& options) {
  return type == proto_tran::Filetype::Yml ? segment_yml(txt, options) : segment_md(txt, options);
}

// Both texts cut alike: the same kinds of segments with the same bytes
// between them, so that the n-th segment of one translates the n-th of the
// other.
bool aligned(const Segmented& a, const Segmented& b) {
  // Equal counts come first, because the loop below and learn use one index for both lists.
  if (a.segments.size() != b.segments.size()) return false;
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    if (a.segments[i].style != b.segments[i].style) return false;
  }
  return true;
}

}  // namespace

Learned learn(const proto_tran::UpdateLi& update, Memory& memory, const SegmentOptions& options) {
  Learned out;
  if (update.from >= langs::k_lang_li.size()) return out;
  const std::string from(langs::k_lang_li[update.from]);
  const auto source = memory.source(from, update.txt_key);
  // Without the source there is nothing to pair with, so the edits are only counted.
  if (!source) {
    out.unknown += update.lang_txt_li.size();
    return out;
  }
  const Segmented src = segmented(*source, update.filetype, options);
  for (const auto& edit : update.lang_txt_li) {
    if (edit.lang >= langs::k_lang_li.size()) continue;
    const std::string to(langs::k_lang_li[edit.lang]);
    const Segmented done = segmented(edit.txt, update.filetype, options);
    if (!aligned(src, done)) {
      memory.put_human(from, to, {{*source, std::string_view(edit.txt)}});
      ++out.documents;
      continue;
    }
    // The pairs are views, so src and done must stay alive until put_human returns. Three aligned
    // segments add 3 to out.segments.
    TextPairs pairs;
    for (std::size_t i = 0; i < src.segments.size(); ++i) pairs.emplace_back(src.segments[i].txt, done.segments[i].txt);
    memory.put_human(from, to, pairs);
    out.segments += pairs.size();
  }
  return out;
}

}  // namespace yarra::serve
