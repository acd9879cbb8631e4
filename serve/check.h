#pragma once
// The last look at a translated document before it is sent: what must not
// change did not change.
#include <string>
#include <string_view>

namespace yarra::serve {

// Empty when `result` keeps the fenced code blocks, link targets, heading
// anchors and front-matter keys of `source` and holds no placeholder;
// otherwise the first difference, in a few words.
std::string check_md(std::string_view source, std::string_view result);
// Empty when `result` holds no placeholder and keeps the keys of `source`.
std::string check_yml(std::string_view source, std::string_view result);

}  // namespace yarra::serve
