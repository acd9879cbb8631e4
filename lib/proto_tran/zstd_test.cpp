#include "lib/proto_tran/zstd.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <random>

namespace yarra::proto_tran {
namespace {

std::string sample(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n);
  const char* words[] = {"translate ", "the ", "docs ", "二 ", "\n", "# title\n"};
  while (s.size() < n) s += words[rng() % 6];
  s.resize(n);
  return s;
}

// The number of frames in `z`, or -1 when it is not a sequence of frames.
int frames(std::string_view z) {
  int n = 0;
  while (!z.empty()) {
    std::size_t len = ZSTD_findFrameCompressedSize(z.data(), z.size());
    if (ZSTD_isError(len)) return -1;
    z.remove_prefix(len);
    ++n;
  }
  return n;
}

// 40 MB is more than one job of the compression workers.
TEST(ProtoZstd, RoundTripAsOneFrame) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{100'000}, std::size_t{40'000'000}}) {
    std::string in = sample(n, static_cast<unsigned>(n));
    std::string z = compress(in);
    EXPECT_EQ(frames(z), 1) << n;
    EXPECT_EQ(ZSTD_getFrameContentSize(z.data(), z.size()), n) << n;
    EXPECT_EQ(decompress(z), in) << n;
  }
}

// Pieces of every size, across the compressor's jobs, make one frame of
// the declared size; a size that is not kept is an error, not a bad frame.
TEST(ProtoZstd, PiecesMakeOneFrameOfThePledgedSize) {
  const std::string in = sample(18'000'000, 7);
  Compressor compressor(in.size());
  std::string_view rest = in;
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{131'072}, std::size_t{5'000'001}}) {
    compressor.write(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  compressor.write(rest);
  const std::string z = compressor.finish();
  EXPECT_EQ(frames(z), 1);
  EXPECT_EQ(ZSTD_getFrameContentSize(z.data(), z.size()), in.size());
  EXPECT_EQ(decompress(z), in);

  for (std::size_t written : {std::size_t{9}, std::size_t{11}}) {
    EXPECT_THROW(
        {
          Compressor short_or_long(10);
          short_or_long.write(std::string(written, 'x'));
          short_or_long.finish();
        },
        ZstdError)
        << written;
  }
}

TEST(ProtoZstd, WorkersFollowTheInputUpToTheProcessors) {
  constexpr std::size_t mib = 1 << 20;
  struct Case {
    std::size_t size;
    unsigned processors;
    int count;
  };
  const Case cases[] = {
      {0, 15, 0},          {4 * mib, 15, 0},     {4 * mib + 1, 15, 1}, {47 * mib, 15, 3},
      {220 * mib, 15, 11}, {1024 * mib, 15, 15}, {47 * mib, 0, 1},
  };
  for (const auto& c : cases) {
    const Workers w = workers_for(c.size, c.processors);
    EXPECT_EQ(w.count, c.count) << c.size << " on " << c.processors;
    if (w.count > 0) {
      EXPECT_EQ(w.job, 4 * mib) << c.size;
    }
  }
}

TEST(ProtoZstd, ConcatenatedFramesAreJoined) {
  std::string a = sample(300'000, 1), b = sample(10, 2);
  // An empty frame in the middle adds nothing.
  EXPECT_EQ(decompress(compress(a) + compress("") + compress(b)), a + b);
}

TEST(ProtoZstd, Errors) {
  std::string z = compress(sample(100'000, 3));
  for (std::size_t cut : {std::size_t{1}, std::size_t{4}, z.size() / 2, z.size() - 1}) {
    try {
      decompress(std::string_view(z).substr(0, cut));
      ADD_FAILURE() << "no error at " << cut;
    } catch (const ZstdError& e) {
      EXPECT_STREQ(e.what(), "incomplete frame") << cut;
    }
  }
  try {
    decompress(z + "garbage!");
    ADD_FAILURE() << "no error for trailing garbage";
  } catch (const ZstdError& e) {
    EXPECT_STREQ(e.what(), "Unknown frame descriptor");
  }
}

}  // namespace
}  // namespace yarra::proto_tran

namespace yarra::proto_tran {
namespace {

// 4 GiB from a payload of a few kilobytes: the bound stops the decoder,
// whatever the frames declare.
TEST(ProtoZstd, DecompressionStopsAtTheLimit) {
  const std::string mib = compress(std::string(1 << 20, 'a'));
  std::string bomb;
  for (int i = 0; i < 4096; ++i) bomb += mib;
  const Bounded cut = decompress_at_most(bomb, 3 << 20);
  EXPECT_FALSE(cut.whole);
  EXPECT_EQ(cut.out, std::string(3 << 20, 'a'));

  const std::string three = mib + mib + mib;
  for (std::size_t limit : {std::size_t{3} << 20, std::size_t{4} << 20}) {
    const Bounded whole = decompress_at_most(three, limit);
    EXPECT_TRUE(whole.whole) << limit;
    EXPECT_EQ(whole.out.size(), std::size_t{3} << 20) << limit;
  }
  EXPECT_FALSE(decompress_at_most(three, (3 << 20) - 1).whole);
  EXPECT_EQ(decompress_at_most(compress(""), 0).out, "");
  EXPECT_THROW(decompress_at_most(mib.substr(0, mib.size() - 1), 2 << 20), ZstdError);
}

}  // namespace
}  // namespace yarra::proto_tran
