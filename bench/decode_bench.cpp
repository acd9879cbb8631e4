// yarra-serve's decode of a first-run request, after decompression:
//
//   decode_bench [FILES=110000] [ROUNDS=7]
//
// Builds a request of FILES pages of about 2 KiB (Markdown with some
// non-ASCII text, as generated projects have) in two groups, then times,
// in alternating rounds, the decode yarra-serve runs (views, the files in
// pieces on the worker pool) and the same decoder on one thread, and prints
// the median and [min-max] of each, and of decode_tran, which copies the
// texts out.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/par/par.h"
#include "lib/proto_tran/encode.h"
#include "lib/proto_tran/request.h"

using namespace yarra::proto_tran;
using Clock = std::chrono::steady_clock;

namespace {

std::string page(std::size_t i) {
  static const char* const k_words[] = {"translation", "yarra",    "über", "café", "naïve",  "文档",   "project", "the",
                                        "memory",      "glossary", "of",   "and",  "résumé", "página", "data"};
  std::string txt = "# Page " + std::to_string(i) + "\n\n";
  std::uint64_t x = i * 6364136223846793005ull + 1442695040888963407ull;
  const std::size_t target = 1500 + i % 1100;
  while (txt.size() < target) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    txt += k_words[(x >> 33) % std::size(k_words)];
    txt += (x >> 60) == 0 ? ".\n\n" : " ";
  }
  return txt;
}

std::string request(std::size_t files) {
  Tran tran;
  for (std::uint32_t from : {0u, 1u}) {
    TranLi& li = tran.tran_li.emplace_back();
    li.from = from;
    li.to_li = {from == 0 ? 1u : 0u};
  }
  for (std::size_t i = 0; i < files; ++i) {
    tran.tran_li[i * 10 < files * 9 ? 0 : 1].rel_txt_li.push_back(
        {"docs/s" + std::to_string(i / 500) + "/p" + std::to_string(i) + ".md", page(i)});
  }
  return encode(tran);
}

template <class Decode>
double seconds(Decode decode) {
  const auto t0 = Clock::now();
  decode();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void print(const char* name, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%-24s median %.4f s [%.4f-%.4f]\n", name, times[times.size() / 2], times.front(), times.back());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::stoul(argv[1]) : 110000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 7;
  const std::string bytes = request(files);
  std::printf("request: %zu files, %.1f MiB decompressed, %u workers\n", files, bytes.size() / 1048576.0,
              yarra::par::worker_count());

  auto on_workers = [](std::size_t n, std::size_t size, const std::function<void(std::size_t, std::size_t)>& piece) {
    yarra::par::parallel_for(n, 0, size, piece);
  };
  std::size_t decoded = 0;
  std::vector<double> pool, one, copied;
  for (int r = 0; r < rounds; ++r) {
    pool.push_back(seconds([&] { decoded += decode_tran_view(bytes, on_workers).tran_li.size(); }));
    one.push_back(seconds([&] { decoded += decode_tran_view(bytes).tran_li.size(); }));
    copied.push_back(seconds([&] { decoded += decode_tran(bytes).tran_li.size(); }));
  }
  print("views, worker pool", pool);
  print("views, one thread", one);
  print("texts copied (one)", copied);
  return decoded == 0;
}
