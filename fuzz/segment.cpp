// The service's segmenter on arbitrary documents (the first byte picks
// Markdown, MDX or YAML): it either refuses YAML that does not parse or
// gives segments in order, inside the document, that put back unchanged
// give the document byte for byte; and a YAML document whose values are
// replaced by text full of YAML's own marks still parses.
#include <utf8.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/replay/quiet.h"
#include "serve/segment.h"

namespace {

using yarra::serve::Segmented;

bool has_control_or_tab(std::string_view txt) {
  for (unsigned char c : txt) {
    if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7f) return true;
  }
  return false;
}

bool in_order(const Segmented& doc) {
  std::size_t at = 0;
  for (const auto& segment : doc.segments) {
    if (segment.begin < at || segment.end < segment.begin || segment.end > doc.txt.size()) return false;
    at = segment.end;
  }
  return true;
}

std::vector<std::string> texts(const Segmented& doc, const char* replacement) {
  std::vector<std::string> out;
  for (const auto& segment : doc.segments) out.push_back(replacement ? replacement : segment.txt);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  silence_stderr_once();
  if (size == 0) return 0;
  const int mode = data[0] % 3;
  std::string_view txt(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The service refuses text that is not UTF-8 before segmenting it.
  if (!utf8::is_valid(txt.begin(), txt.end())) return 0;
  yarra::serve::SegmentOptions options;
  options.mdx = mode == 1;
  Segmented doc;
  try {
    doc = mode == 2 ? yarra::serve::segment_yml(txt, options) : yarra::serve::segment_md(txt, options);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (!in_order(doc)) std::abort();
  if (yarra::serve::reassemble(doc, texts(doc, nullptr)) != txt) std::abort();

  const std::string marked = yarra::serve::reassemble(doc, texts(doc, "a: 'b\" #c [d], {e} & *f | >g % @h `i"));
  // YAML allows no control characters but tab and line ends; the reader
  // takes some anyway, and what follows them is beyond repair. It takes
  // tabs before a plain scalar only, so those documents are left out too.
  if (mode != 2 || has_control_or_tab(txt)) return 0;
  try {
    yarra::serve::segment_yml(marked, options);
  } catch (const std::runtime_error&) {
    std::abort();
  }
  return 0;
}
