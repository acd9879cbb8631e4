/*
 * Checks the bounded decompression against frames made on the spot, some naming their content size
 * in the header and some not. The first test expects the text back, the second expects the right
 * kind of exception.
 */
#include "serve/request_body.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <memory>

namespace yarra::serve {
namespace {

std::string frame(std::string_view txt, bool tell_size) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  std::string out(ZSTD_compressBound(txt.size()), '\0');
  ZSTD_outBuffer to{out.data(), out.size(), 0};
  ZSTD_inBuffer from{txt.data(), txt.size(), 0};
  if (tell_size) ZSTD_CCtx_setPledgedSrcSize(cctx.get(), txt.size());
  // Fed in two calls, so that a frame without a pledged size names none.
  from.size = txt.size() / 2;
  ZSTD_compressStream2(cctx.get(), &to, &from, ZSTD_e_continue);
  from.size = txt.size();
  // A return of 0 means that the frame is complete and flushed; anything else asks for another
  // call.
  while (ZSTD_compressStream2(cctx.get(), &to, &from, ZSTD_e_end) != 0) {
  }
  out.resize(to.pos);
  return out;
}

TEST(DecompressBounded, GivesBackEveryFrameWhetherOrNotItsHeaderTellsTheSize) {
  const std::string page = "# Title\n\nSome words of a page.\n";
  // Far more than the header is believed for, so the buffer has to grow.
  const std::string repeated(3 << 20, 'a');
  struct Case {
    const char* name;
    std::string body;
    std::string txt;
  };
  const Case cases[] = {
      {"empty body", "", ""},
      {"one frame", frame(page, true), page},
      {"size not told", frame(page, false), page},
      {"two frames", frame(page, true) + frame("second\n", false), page + "second\n"},
      {"large, size told", frame(repeated, true), repeated},
      {"large, size not told", frame(repeated, false), repeated},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decompress_bounded(c.body, 64 << 20), c.txt) << c.name;
    if (!c.txt.empty()) {
      // The limit is inclusive: output of exactly that many bytes passes, while the next test
      // refuses the same at one byte less.
      EXPECT_EQ(decompress_bounded(c.body, c.txt.size()), c.txt) << c.name << " at the limit";
    }
  }
}

TEST(DecompressBounded, RefusesMoreThanTheLimitAndWhatIsNotWholeZstd) {
  const std::string txt(100000, 'x');
  for (bool tell : {true, false}) {
    EXPECT_THROW(decompress_bounded(frame(txt, tell), txt.size() - 1), TooLarge) << tell;
    const std::string whole = frame(txt, tell);
    try {
      // Cutting three bytes leaves the frame unfinished. The limit still fits the whole text, so a
      // TooLarge here would blame the wrong thing. As TooLarge derives from std::runtime_error,
      // its handler has to come first.
      decompress_bounded(whole.substr(0, whole.size() - 3), txt.size());
      ADD_FAILURE() << "a cut frame was taken, size told: " << tell;
    } catch (const TooLarge&) {
      ADD_FAILURE() << "a cut frame was refused as too large";
    } catch (const std::runtime_error& e) {
      EXPECT_STRNE(e.what(), "");
    }
  }
  EXPECT_THROW(decompress_bounded("not zstd", 1000), std::runtime_error);
}

}  // namespace
}  // namespace yarra::serve
