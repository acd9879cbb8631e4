// yarra-serve: a local translation service that pseudo-translates, for
// trying yarra and for its demo.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "serve/server.h"
#include "serve/translator.h"

namespace {

constexpr std::string_view usage =
    "Usage: yarra-serve [--port <port>]\n"
    "\n"
    "Serves translation requests on 127.0.0.1 (default port 5888), marking\n"
    "every text with its target language.\n";

bool parse_port(std::string_view txt, std::uint16_t& port) {
  auto [end, ec] = std::from_chars(txt.data(), txt.data() + txt.size(), port);
  return ec == std::errc() && end == txt.data() + txt.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 5888;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(usage.data(), stdout);
      return 0;
    }
    if ((arg == "--port" || arg == "-p") && i + 1 < argc && parse_port(argv[i + 1], port)) {
      ++i;
      continue;
    }
    if (arg.starts_with("--port=") && parse_port(arg.substr(7), port)) continue;
    std::fprintf(stderr, "yarra-serve: unexpected argument \"%s\"\n%s", argv[i], usage.data());
    return 2;
  }

  // The server's threads inherit the mask, so only this thread takes the
  // stop signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::mutex out_mutex;
  auto log = [&out_mutex](const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  };

  std::unique_ptr<yarra::serve::Server> server;
  try {
    server = std::make_unique<yarra::serve::Server>(std::make_shared<yarra::serve::Translator>(log), "/", port, 2);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "yarra-serve: cannot listen on 127.0.0.1:%u: %s\n", port, e.what());
    return 1;
  }
  log("yarra-serve listening on " + server->base());

  int sig = 0;
  sigwait(&stop_signals, &sig);
  server->stop();
  log("yarra-serve stopped");
  return 0;
}
