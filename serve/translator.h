#pragma once
// The handler of yarra-serve: takes a request, translates every (file,
// target language) on worker threads, and streams each result as soon as it
// is done, with a window of unacknowledged results in flight.
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "serve/backends.h"
#include "serve/memory.h"
#include "serve/segment.h"
#include "serve/server.h"

namespace yarra::serve {

struct TranslatorOptions {
  Backends backends;  // default: pseudo for every language
  SegmentOptions segments;
  std::shared_ptr<Memory> memory;            // may be null
  unsigned workers = 0;                      // 0: one per processor
  std::size_t window = 64;                   // results sent ahead of their acknowledgements
  std::string credentials;                   // "user:password" required when not empty
  std::uint64_t max_request = 512ull << 20;  // compressed bytes
  std::uint64_t max_decompressed = 2ull << 30;
  // A job whose client stays away this long after its last result is dropped.
  std::chrono::seconds abandoned_after{3600};
};

class Translator : public Handler {
 public:
  using Log = std::function<void(const std::string& line)>;
  explicit Translator(Log log, TranslatorOptions options = {});
  ~Translator() override;

  bool authorized(const Request& request) const override;
  std::uint64_t body_limit() const override { return options_.max_request; }
  void refused(const std::string& method, const std::string& target, unsigned status) override;
  boost::asio::awaitable<Answer> tran(Request request) override;
  boost::asio::awaitable<void> stream(std::string token, Socket& socket) override;

  // Jobs not yet finished by their stream.
  std::size_t open_jobs() const;

 private:
  struct Job;
  void run(const std::shared_ptr<Job>& job, std::size_t index);
  void drop_abandoned();  // with mutex_ held

  Log log_;
  TranslatorOptions options_;
  boost::asio::thread_pool workers_;
  mutable std::mutex mutex_;
  std::uint64_t next_token_ = 1;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
};

}  // namespace yarra::serve
