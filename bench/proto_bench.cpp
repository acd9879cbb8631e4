// Encoding and compression of a request built from a generated project,
// side by side with the zstd command on the same bytes.
//
//   proto_bench PROJECT [LANG=en] [EVERY=10] [ROUNDS=5]
//
// Takes every EVERY-th .md/.yml file of PROJECT/LANG (EVERY 1: all of them),
// and prints the best of ROUNDS for encode, compress, both, and
// `zstd -T0 -9` on the encoded bytes, plus the peak memory of one round
// beyond the memory the texts already hold.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/fsio/fsio.h"
#include "lib/proto_tran/encode.h"
#include "lib/proto_tran/zstd.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace yarra::proto_tran;

namespace {

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double run_zstd(const std::string& in, const std::string& out) {
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execlp("zstd", "zstd", "-T0", "-9", "-q", "-f", in.c_str(), "-o", out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "zstd failed\n");
  return seconds_since(t0);
}

Tran load(const fs::path& dir, std::size_t every, std::size_t& text_bytes) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".md" || ext == ".yml")) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  TranLi li{.from = 0, .to_li = {1}, .rel_txt_li = {}};
  for (std::size_t i = 0; i < files.size(); i += every) {
    li.rel_txt_li.push_back({fs::relative(files[i], dir).string(), yarra::fsio::read_file(files[i])});
    text_bytes += li.rel_txt_li.back().rel.size() + li.rel_txt_li.back().txt.size();
  }
  Tran tran;
  tran.tran_li.push_back(std::move(li));
  return tran;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROJECT [LANG=en] [EVERY=10] [ROUNDS=5]\n", argv[0]);
    return 2;
  }
  std::string lang = argc > 2 ? argv[2] : "en";
  std::size_t every = argc > 3 ? std::stoul(argv[3]) : 10;
  int rounds = argc > 4 ? std::stoi(argv[4]) : 5;

  std::size_t text_bytes = 0;
  Tran tran = load(fs::path(argv[1]) / lang, every, text_bytes);
  std::printf("files %zu, texts %.1f MiB\n", tran.tran_li[0].rel_txt_li.size(), text_bytes / 1048576.0);

  long base_kib = status_kib("VmRSS:");
  reset_peak();
  double best_enc = 1e9, best_zst = 1e9, best_both = 1e9;
  std::size_t encoded_size = 0, compressed_size = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    std::string body = encode(tran);
    double enc = seconds_since(t0);
    auto t1 = Clock::now();
    std::string z = compress(body);
    double zst = seconds_since(t1);
    best_enc = std::min(best_enc, enc);
    best_zst = std::min(best_zst, zst);
    best_both = std::min(best_both, enc + zst);
    encoded_size = body.size();
    compressed_size = z.size();
  }
  long peak_kib = status_kib("VmHWM:");

  std::string in_path = "/tmp/proto_bench." + std::to_string(getpid());
  yarra::fsio::write_file(in_path, encode(tran));
  double best_cmd = 1e9;
  for (int r = 0; r < rounds; ++r) best_cmd = std::min(best_cmd, run_zstd(in_path, in_path + ".zst"));
  std::size_t cmd_size = fs::file_size(in_path + ".zst");
  fs::remove(in_path);
  fs::remove(in_path + ".zst");

  std::printf("encoded %.1f MiB, compressed %.1f MiB (zstd command %.1f MiB)\n", encoded_size / 1048576.0,
              compressed_size / 1048576.0, cmd_size / 1048576.0);
  std::printf("encode %.3f s, compress %.3f s, both %.3f s; zstd -T0 -9 %.3f s; ratio %.2f\n", best_enc, best_zst,
              best_both, best_cmd, best_both / best_cmd);
  std::printf("peak beyond the texts %.1f MiB = %.2f x texts (process peak %.1f MiB)\n", (peak_kib - base_kib) / 1024.0,
              (peak_kib - base_kib) * 1024.0 / text_bytes, peak_kib / 1024.0);
  return 0;
}
