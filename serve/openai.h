#pragma once
// Any chat-completions endpoint that speaks the common JSON dialect (a
// local model server or a hosted one): batches of segments per request, a
// bounded number of requests in flight, retries on 429 and 5xx.
#include <chrono>
#include <memory>
#include <semaphore>
#include <string>

#include "serve/backend.h"

namespace yarra::serve {

struct OpenAiSettings {
  std::string base = "http://127.0.0.1:8080/v1/";  // ".../chat/completions" is appended
  std::string model = "default";
  std::string key_env;                        // the environment variable holding the API key
  unsigned in_flight = 4;                     // requests at once, over every file
  std::size_t batch = 16;                     // segments per request
  unsigned attempts = 6;                      // per request, counting the first
  std::chrono::milliseconds backoff{500};     // first wait without Retry-After, doubled each time
  std::chrono::milliseconds max_wait{30000};  // the longest wait, Retry-After included
};

class OpenAiBackend final : public Backend {
 public:
  explicit OpenAiBackend(OpenAiSettings settings);
  ~OpenAiBackend() override;
  std::string name() const override { return "openai:" + settings_.model; }
  std::vector<std::string> translate(const Batch& batch) override;
  bool protects_terms() const override { return false; }

 private:
  std::vector<std::string> request(const Batch& batch, std::size_t first, std::size_t count);
  std::string post(const std::string& body);

  OpenAiSettings settings_;
  std::string key_;
  std::unique_ptr<std::counting_semaphore<>> slots_;
};

}  // namespace yarra::serve
