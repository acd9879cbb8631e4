#include "lib/glob/glob.h"

#include <re2/re2.h>
#include <utf8.h>

#include "lib/glob/translate.h"

namespace yarra::glob {

Glob Glob::compile(std::string_view pattern, Mode mode) {
  RE2::Options opt;
  opt.set_encoding(RE2::Options::EncodingUTF8);
  opt.set_dot_nl(true);
  opt.set_case_sensitive(true);
  opt.set_never_capture(true);
  opt.set_log_errors(false);
  auto re = std::make_shared<const RE2>(translate(pattern, mode), opt);
  if (!re->ok()) {
    parse_error(pattern, re->error());
  }
  Glob g;
  g.pattern_ = std::string(pattern);
  g.re_ = std::move(re);
  g.all_ = mode == Mode::Cross && (pattern == "*" || pattern == "**");
  return g;
}

bool Glob::matches(std::string_view path) const {
  if (all_) return true;
  // Bytes that are not UTF-8 match as U+FFFD: one character for `?`, `*`
  // and negated classes, equal to no literal of a valid pattern.
  if (utf8::is_valid(path.begin(), path.end())) return RE2::FullMatch(path, *re_);
  std::string valid = utf8::replace_invalid(std::string(path));
  return RE2::FullMatch(valid, *re_);
}

}  // namespace yarra::glob
