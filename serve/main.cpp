// yarra-serve: a translation service for yarra, on one machine.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "serve/log.h"
#include "serve/server.h"
#include "serve/sqlite_memory.h"
#include "serve/translator.h"

// Reads the options, builds the backends and the memory, starts the server and then sleeps until a
// stop signal. Set-up errors are caught near their cause and give one line on stderr; the
// function's own catch takes other standard exceptions. The exit status is 2 for a missing
// credentials variable, 1 for the errors caught here and 0 after a stop by signal.
int main(int argc, char** argv) try {
  std::uint16_t port = 5888;
  // Loopback by default: other machines can connect only when --host gives another address.
  std::string host = "127.0.0.1";
  std::string backend_choice = "*=pseudo";
  std::string command;
  std::string data_dir;
  std::string credentials_env;
  yarra::serve::BackendSettings settings;
  yarra::serve::TranslatorOptions options;

  CLI::App app{
      "Serves translation requests for yarra. Every target language goes to a backend: pseudo marks texts with "
      "their language, apertium translates offline, openai asks a chat-completions server, command runs your "
      "own program."};
  // capture_default_str copies the variable's present value into the help text, so a default must
  // be set before this point.
  app.add_option("-p,--port", port, "port to listen on")->capture_default_str();
  app.add_option("--host", host, "address to listen on")->capture_default_str();
  app.add_option("--backend", backend_choice, "backends per target language, like 'es=apertium,*=openai'")
      ->capture_default_str();
  app.add_option("--command", command, "program of the command backend, with its arguments");
  app.add_option("--processes", settings.processes, "apertium processes at once")->capture_default_str();
  app.add_option("--openai-base", settings.openai.base, "base address of the chat-completions server")
      ->capture_default_str();
  app.add_option("--openai-model", settings.openai.model, "model name")->capture_default_str();
  app.add_option("--openai-key-env", settings.openai.key_env, "environment variable holding the API key");
  app.add_option("--openai-in-flight", settings.openai.in_flight, "requests at once")->capture_default_str();
  app.add_option("--openai-batch", settings.openai.batch, "segments per request")->capture_default_str();
  app.add_option("--data", data_dir, "directory of the translation memory (none: no memory)");
  app.add_option("--credentials-env", credentials_env,
                 "environment variable holding user:password that every request must carry");
  app.add_option("--window", options.window, "results sent ahead of their acknowledgements")->capture_default_str();
  app.add_option("--max-request", options.max_request, "largest request body in bytes")->capture_default_str();
  app.add_option("--max-decompressed", options.max_decompressed, "largest decompressed request in bytes")
      ->capture_default_str();
  app.add_option("--workers", options.workers, "files translated at once (0: one per processor)")
      ->capture_default_str();
  // The same options from a file, so a service's backends and limits live
  // beside it rather than in a long command line; the command line wins.
  app.set_config("--config", "", "read options from this file: a line 'name = value' per long option")
      ->check(CLI::ExistingFile);
  // A misspelled name in the file stops the start instead of being ignored.
  app.allow_config_extras(CLI::config_extras_mode::error);
  // The macro itself returns from main, for --help as well as for a bad option.
  CLI11_PARSE(app, argc, argv);

  try {
    if (!command.empty()) {
      std::string word;
      // The added space ends the last word, so "tool -x" gives "tool" and "-x". Quotes have no
      // special meaning, so an argument cannot contain a space.
      for (char c : command + " ") {
        if (c != ' ') {
          word += c;
        } else if (!word.empty()) {
          settings.command.push_back(std::move(word));
          // A moved-from string has an unspecified value, so it is emptied before the next word.
          word.clear();
        }
      }
    }
    // Must follow the split above, because parse hands settings.command to the command backend.
    options.backends = yarra::serve::Backends::parse(backend_choice, settings);
    if (!credentials_env.empty()) {
      const char* value = std::getenv(credentials_env.c_str());
      // An empty value is refused like a missing one, so the service does not start without the
      // credentials it was told to require.
      if (!value || !*value) {
        std::fprintf(stderr, "yarra-serve: %s is not set: export it as user:password\n", credentials_env.c_str());
        return 2;
      }
      options.credentials = value;
    }
    if (!data_dir.empty()) options.memory = std::make_shared<yarra::serve::SqliteMemory>(data_dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "yarra-serve: %s\n", e.what());
    return 1;
  }

  // The server's threads inherit the mask, so only this thread takes the
  // stop signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // sigwait below needs both signals blocked; one that arrives from here on stays pending until it
  // is taken there.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection or pipe whose reader has gone then returns an error instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);

  // Declared before the server and so destroyed after it, as log keeps a reference to this mutex.
  std::mutex out_mutex;
  auto log = [&out_mutex](const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::fprintf(stdout, "%s\n", line.c_str());
    // Standard output is usually block-buffered when it is not a terminal; without the flush,
    // lines would show up late.
    std::fflush(stdout);
  };

  std::unique_ptr<yarra::serve::Server> server;
  try {
    // options is moved from here and must not be read afterwards.
    server = std::make_unique<yarra::serve::Server>(std::make_shared<yarra::serve::Translator>(log, std::move(options)),
                                                    "/", port, 2, host);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "yarra-serve: cannot listen on %s:%u: %s\n", host.c_str(), port, e.what());
    return 1;
  }
  SERVE_LOG(log, "yarra-serve listening on {} (backends {})", server->base(), backend_choice);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  server->stop();
  SERVE_LOG(log, "yarra-serve stopped");
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "yarra-serve: %s\n", e.what());
  return 1;
}
