// Encoding and compression of a request built from a generated project,
// side by side with the zstd command on the same bytes.
//
//   proto_bench PROJECT [LANG=en] [EVERY=10] [ROUNDS=5]
//
// Takes every EVERY-th .md/.yml file of PROJECT/LANG (EVERY 1: all of them),
// and prints, over ROUNDS alternating rounds, the best time of the streaming
// encoder (encode_compressed) on texts already read, of the same encoder
// reading the texts in batches as it reaches them (as a run does), of
// encoding then compressing the whole encoding, and of `zstd -T0 -9` on the
// encoded bytes, and the highest peak memory of a round beyond what the
// process held before it (the texts, for the first and the third).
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

// The files of `load`, as one group sized from the files' sizes.
struct Listed {
  std::vector<fs::path> files;
  TranLiHead head{.from = 0, .to_li = {1}, .files_size = 0};
};

Listed list(const fs::path& dir, std::size_t every) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".md" || ext == ".yml")) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  Listed out;
  for (std::size_t i = 0; i < files.size(); i += every) {
    out.files.push_back(files[i]);
    out.head.files_size += rel_txt_size(fs::relative(files[i], dir).string(), fs::file_size(files[i]));
  }
  return out;
}

// The request of `load`, its texts read in batches of about 8 MiB (on one
// thread) only when the encoder asks for them.
std::size_t encode_reading(const fs::path& dir, const Listed& listed) {
  std::size_t next = 0;
  auto batch = [&](std::size_t) {
    std::vector<RelTxt> rel_txt_li;
    for (std::size_t bytes = 0; next < listed.files.size() && bytes < (std::size_t{8} << 20); ++next) {
      const std::string path = listed.files[next].string();
      rel_txt_li.push_back({path.substr(dir.string().size() + 1), yarra::fsio::read_file(path)});
      bytes += rel_txt_li.back().txt.size();
    }
    return rel_txt_li;
  };
  return encode_compressed(Tran{}, {listed.head}, batch).size();
}

// Time, peak memory beyond what the process held before, and output size
// of one way of building the body.
struct Round {
  double seconds = 0;
  double peak_mib = 0;
  std::size_t bytes = 0;
};

template <class Build>
Round measure(Build build) {
  const long base_kib = status_kib("VmRSS:");
  reset_peak();
  auto t0 = Clock::now();
  Round r;
  r.bytes = build();
  r.seconds = seconds_since(t0);
  r.peak_mib = static_cast<double>(status_kib("VmHWM:") - base_kib) / 1024;
  return r;
}

// The best time and the highest peak over the rounds.
struct Figures {
  double seconds = 1e9, peak_mib = 0;
  std::size_t bytes = 0;
  void add(const Round& r) {
    seconds = std::min(seconds, r.seconds);
    peak_mib = std::max(peak_mib, r.peak_mib);
    bytes = r.bytes;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROJECT [LANG=en] [EVERY=10] [ROUNDS=5]\n", argv[0]);
    return 2;
  }
  const fs::path dir = fs::path(argv[1]) / (argc > 2 ? argv[2] : "en");
  std::size_t every = argc > 3 ? std::stoul(argv[3]) : 10;
  int rounds = argc > 4 ? std::stoi(argv[4]) : 5;

  std::size_t text_bytes = 0;
  const std::string in_path = "/tmp/proto_bench." + std::to_string(getpid());
  {
    Tran tran = load(dir, every, text_bytes);
    std::printf("files %zu, texts %.1f MiB\n", tran.tran_li[0].rel_txt_li.size(), text_bytes / 1048576.0);
    yarra::fsio::write_file(in_path, encode(tran));
  }
  const std::size_t encoded_size = fs::file_size(in_path);

  // Alternating rounds. The texts are read again before each (not timed):
  // the streaming encoder frees them as it goes, as a run does.
  Figures streamed, reading, whole, command;
  for (int r = 0; r < rounds; ++r) {
    std::size_t ignored = 0;
    Tran tran = load(dir, every, ignored);
    streamed.add(measure([&] { return encode_compressed(std::move(tran)).size(); }));
    const Listed listed = list(dir, every);
    reading.add(measure([&] { return encode_reading(dir, listed); }));
    tran = load(dir, every, ignored);
    whole.add(measure([&] { return compress(encode(tran)).size(); }));
    Round cmd;
    cmd.seconds = run_zstd(in_path, in_path + ".zst");
    cmd.bytes = fs::file_size(in_path + ".zst");
    command.add(cmd);
  }
  fs::remove(in_path);
  fs::remove(in_path + ".zst");

  const double mib = 1048576.0;
  std::printf("encoded %.1f MiB; compressed: streamed %.1f MiB, whole %.1f MiB, zstd command %.1f MiB\n",
              encoded_size / mib, streamed.bytes / mib, whole.bytes / mib, command.bytes / mib);
  std::printf(
      "best of %d: encode_compressed %.3f s, reading as it goes %.3f s, compress(encode) %.3f s, zstd -T0 -9 %.3f s\n",
      rounds, streamed.seconds, reading.seconds, whole.seconds, command.seconds);
  std::printf("ratio to zstd -T0 -9: encode_compressed %.2f, reading as it goes %.2f, compress(encode) %.2f\n",
              streamed.seconds / command.seconds, reading.seconds / command.seconds, whole.seconds / command.seconds);
  std::printf("peak, reading as it goes: %.1f MiB = %.2f x texts\n", reading.peak_mib,
              reading.peak_mib * mib / text_bytes);
  std::printf("peak beyond the texts: encode_compressed %.1f MiB = %.2f x texts, compress(encode) %.1f MiB = %.2f x\n",
              streamed.peak_mib, streamed.peak_mib * mib / text_bytes, whole.peak_mib,
              whole.peak_mib * mib / text_bytes);
  return 0;
}
