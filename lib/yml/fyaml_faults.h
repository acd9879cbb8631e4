#pragma once
// Ways around two faults of libfyaml 0.7.12 that the reader would
// otherwise meet on hostile text.
#include <libfyaml.h>

#include <optional>
#include <string>
#include <string_view>

namespace yarra::yml {

// Whether a parser whose stream failed with `first_error` must never be
// destroyed. A tab before an indicator after the ':' of a "?" key makes
// the library put one simple key on its free list twice, and
// fy_parser_destroy then walks freed memory. The same message from the
// places that do not do that costs a few kilobytes kept for nothing.
bool is_poisoned(std::string_view first_error);

// Keeps `parser` reachable until the process ends, so that leak checkers
// do not count it.
void keep_forever(fy_parser* parser);

// The text of the single-quoted scalar whose source between the quotes is
// `body`, when it holds a run of escaped quotes (''''): on such a run the
// library leaks the chunk buffer it grows and may cut the text short.
// Nothing for any other scalar, which the library's text serves.
std::optional<std::string> single_quoted_text(std::string_view body);

}  // namespace yarra::yml
