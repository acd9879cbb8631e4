// Results per second of the result stream writing small translations from
// the scripted service on loopback, into a fresh tree and over existing
// files, beside the floor program that writes the same files on one thread.
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/proto_tran/ack.h"
#include "lib/service/ws_client.h"
#include "src/journal.h"
#include "src/recv.h"
#include "tests/service/block_on.h"
#include "tests/service/test_service.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string page_txt(long size) {
  std::string txt(static_cast<std::size_t>(size), ' ');
  for (long i = 0; i < size; ++i) txt[i] = "abcdefgh ij\n"[i % 12];
  return txt;
}

// `ahead`: the service sends every result without waiting for its
// acknowledgement, so the figure is the client's own pace rather than the
// loopback round trip per result.
std::vector<yarra::testservice::Event> script(long n, const std::string& txt, bool ahead) {
  std::vector<yarra::testservice::Event> events;
  char rel[64];
  for (long i = 0; i < n; ++i) {
    std::snprintf(rel, sizeof rel, "d%05ld/page-%ld.md", i / 50, i);
    const yarra::proto_tran::TranResult result{static_cast<std::uint64_t>(i + 1), 0, rel, 1, txt};
    events.push_back(ahead ? yarra::testservice::ahead(result) : yarra::testservice::result(result));
  }
  events.push_back(yarra::testservice::event(yarra::testservice::Event::Kind::End));
  return events;
}

double run_floor(const std::string& floor, const std::string& out, long n, long size) {
  std::vector<std::string> args = {floor, out, std::to_string(n), std::to_string(size), "1", "trunc"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, floor.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror(floor.c_str());
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
  return seconds_since(start);
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Seconds the stream took; `cpu`, if given, gets the CPU seconds of the
// thread that read it.
double run_stream(yarra::testservice::TestService& service, const std::vector<yarra::testservice::Event>& events,
                  const std::string& workdir, long n, double* cpu = nullptr) {
  service.script(events);
  std::filesystem::create_directories(workdir + "/.yarran");
  const auto start = Clock::now();
  const double cpu_before = thread_cpu_seconds();
  // Journaled as a run journals: what a kill at any point must not lose is
  // part of the pace.
  yarra::Journal journal(workdir);
  const yarra::SourceRecord record{0, "bench"};
  yarra::StreamSink sink{workdir, static_cast<std::uint64_t>(n)};
  sink.on_writing = [&](std::span<const yarra::Written> about_li) {
    std::string lines;
    for (const yarra::Written& about : about_li) yarra::Journal::announce(lines, about, record);
    journal.append(lines);
  };
  sink.on_written = [&](std::span<const yarra::Written> written_li) {
    for (const yarra::Written& written : written_li) journal.add(written, record);
    journal.flush();
  };
  yarra::Received received;
  // On one thread, as the program runs it; named while it runs the stream,
  // so that a profile tells it from the setting up around it.
  ::pthread_setname_np(::pthread_self(), "yarra-stream");
  yarra::testservice::block_on(yarra::recv(service.base(), "bench", sink, received), 1);
  ::pthread_setname_np(::pthread_self(), "stream_bench");
  journal.remove();
  const auto& written = received.written;
  const double secs = seconds_since(start);
  if (cpu != nullptr) *cpu = thread_cpu_seconds() - cpu_before;
  if (static_cast<long>(written.size()) != n) {
    std::fprintf(stderr, "wrote %zu of %ld\n", written.size(), n);
    std::exit(1);
  }
  return secs;
}

// The network side alone: the same messages read and acknowledged one by
// one, nothing decoded or written. The most the stream can reach with this
// service and this client connection.
boost::asio::awaitable<void> read_and_ack(std::string address, long& got) {
  auto ws = co_await yarra::service::WsClient::connect(address, std::chrono::seconds(60));
  for (;;) {
    auto message = co_await ws->read();
    if (!message) throw std::runtime_error("the connection ended before the end marker");
    if (message->payload.empty()) break;
    co_await ws->send(yarra::proto_tran::ack(static_cast<std::uint64_t>(++got)));
  }
  co_await ws->send("");
  co_await ws->close();
}

double run_network(yarra::testservice::TestService& service, const std::vector<yarra::testservice::Event>& events,
                   long n) {
  service.script(events);
  const auto start = Clock::now();
  long got = 0;
  yarra::testservice::block_on(read_and_ack(yarra::stream_address(service.base(), "bench"), got));
  const double secs = seconds_since(start);
  if (got != n) {
    std::fprintf(stderr, "read %ld of %ld\n", got, n);
    std::exit(1);
  }
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 20000;
  const long size = argc > 2 ? std::atol(argv[2]) : 2048;
  const std::string root = argc > 3 ? argv[3] : (std::filesystem::temp_directory_path() / "stream_bench").string();
  // "ahead": only the rows the service sends ahead, the client's own pace.
  // "fresh": only the stream sent ahead into a fresh tree, ROUNDS times
  // (default 5), with no floor: for a profiler to look at.
  const std::string mode = argc > 4 ? argv[4] : "";
  const bool ahead_only = mode == "ahead";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);

  const std::string txt = page_txt(size);
  yarra::testservice::TestService service;
  if (mode == "fresh") {
    const auto events = script(n, txt, true);
    const int rounds = std::getenv("ROUNDS") != nullptr ? std::atoi(std::getenv("ROUNDS")) : 5;
    for (int round = 0; round < rounds; ++round) {
      double cpu = 0;
      const double secs = run_stream(service, events, root + "/fresh" + std::to_string(round), n, &cpu);
      std::printf("fresh tree %8.0f results/s, reader's thread %5.1f us CPU a result\n", n / secs, cpu * 1e6 / n);
    }
    std::filesystem::remove_all(root);
    return 0;
  }
  const double floor_fresh = run_floor(STREAM_FLOOR, root + "/floor", n, size);
  const double floor_over = run_floor(STREAM_FLOOR, root + "/floor", n, size);
  std::printf("%ld results of %ld bytes; floor: one thread writing the same files\n", n, size);
  std::printf("%-34s %14s %14s %8s\n", "", "recv results/s", "floor files/s", "ratio");
  for (bool ahead : {false, true}) {
    if (ahead_only && !ahead) continue;
    const auto events = script(n, txt, ahead);
    const std::string dir = root + (ahead ? "/ahead" : "/acked");
    const double fresh = run_stream(service, events, dir, n);
    const double over = run_stream(service, events, dir, n);
    const char* mode = ahead ? "sent ahead" : "acked one by one";
    std::printf("%-16s %-17s %14.0f %14.0f %8.2f\n", mode, "fresh tree", n / fresh, n / floor_fresh,
                floor_fresh / fresh);
    std::printf("%-16s %-17s %14.0f %14.0f %8.2f\n", mode, "existing files", n / over, n / floor_over,
                floor_over / over);
    if (!ahead) continue;
    const double network = run_network(service, events, n);
    std::printf("%-16s %-17s %14.0f %14.0f %8.2f\n", mode, "read and ack only", n / network, n / floor_fresh,
                floor_fresh / network);
  }
  std::filesystem::remove_all(root);
}
