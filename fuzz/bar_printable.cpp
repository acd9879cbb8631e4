// The bar's text sanitiser on arbitrary text: what it gives holds no C0 or
// C1 control or DEL that it was not told to keep, is UTF-8 when the text
// was, leaves printable text as it was, and the progress line built
// around it fits the terminal width.
#include <utf8.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/progress/line.h"
#include "lib/progress/width.h"

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t width = data[0];
  bool keep_lf = data[1] & 1;
  std::string_view txt(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string shown = yarra::progress::printable(txt, keep_lf ? "\n" : "");
  for (std::size_t i = 0; i < shown.size();) {
    char32_t c = yarra::progress::next_code_point(shown, i);
    if (is_control(c) && !(keep_lf && c == '\n')) std::abort();
  }
  if (utf8::is_valid(txt.begin(), txt.end())) {
    if (!utf8::is_valid(shown.begin(), shown.end())) std::abort();
    bool plain = true;
    for (auto it = txt.begin(); it != txt.end();) {
      char32_t c = utf8::next(it, txt.end());
      plain = plain && !is_control(c) && c != 0x2028 && c != 0x2029 && !(c >= 0x202A && c <= 0x202E) &&
              !(c >= 0x2066 && c <= 0x2069) && c != 0x200E && c != 0x200F && c != 0x061C;
    }
    if (plain && shown != txt) std::abort();
  }

  std::string msg = yarra::progress::printable(txt);
  yarra::progress::LineInput in;
  in.pos = data[1];
  in.len = 200;
  in.elapsed = std::chrono::seconds(data[1]);
  in.msg = msg;
  in.spinner = "⠋";
  in.color = data[1] & 2;
  yarra::progress::Line line = yarra::progress::format_line(in, width);
  // Colours add escape sequences that take no columns.
  if (line.cols > width || (!in.color && yarra::progress::display_width(line.txt) != line.cols)) std::abort();
  return 0;
}
