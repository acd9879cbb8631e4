#pragma once
// The handler of yarra-serve: takes a request, streams back one
// pseudo-translated result per (file, target language), and logs one line
// per request.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "proto_tran/msg.h"
#include "serve/server.h"

namespace yarra::serve {

class Translator : public Handler {
 public:
  using Log = std::function<void(const std::string& line)>;
  explicit Translator(Log log);

  boost::asio::awaitable<Answer> tran(Request request) override;
  boost::asio::awaitable<void> stream(std::string token, Socket& socket) override;

 private:
  struct Job {
    std::vector<proto_tran::TranResult> results;
    std::size_t acked = 0;  // results before this one are done, even across reconnections
  };

  Log log_;
  std::mutex mutex_;
  std::uint64_t next_token_ = 1;
  std::uint64_t next_id_ = 1;
  std::map<std::string, Job> jobs_;
};

}  // namespace yarra::serve
