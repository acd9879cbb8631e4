#include "tran.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ireq/ireq.h"
#include "loginit/loginit.h"
#include "proto_tran/encode.h"
#include "proto_tran/zstd.h"
#include "recv.h"
#include "scan.h"

namespace yarra {
namespace {

// The run's records are a few hundred thousand small blocks in a big
// project, and the process ends with the run: handing them back to the
// heap one by one took longer than scanning the project without changes.
void keep_until_exit(ScanOut out) {
  static std::mutex mu;
  static auto* kept = new std::vector<std::shared_ptr<ScanOut>>;  // never destroyed
  std::lock_guard lock(mu);
  kept->push_back(std::make_shared<ScanOut>(std::move(out)));
}

}  // namespace

boost::asio::awaitable<void> tran(const std::string& workdir) {
  ScanOut out = scan(workdir);
  auto log = loginit::get("yarra::tran");
  SPDLOG_LOGGER_DEBUG(log, "scan: {} file groups, {} updates, {} glossaries, {} results expected", out.tran.tran_li.size(),
                      out.tran.update_li.size(), out.tran.term_li.size(), out.total);
  if (out.tran.update_li.empty() && out.tran.tran_li.empty()) {
    keep_until_exit(std::move(out));
    co_return;
  }

  std::string body;
  {
    std::string encoded = proto_tran::encode(out.tran);
    // The texts are in the encoding now: let them go before compressing.
    out.tran = {};
    body = proto_tran::compress(encoded);
  }
  std::string token = co_await ireq::req(std::move(body));
  Received received;
  try {
    co_await recv(std::move(token), workdir, out.total, received);
  } catch (...) {
    out.save.save_written(received);
    throw;
  }
  out.save.save(received);
  keep_until_exit(std::move(out));
}

}  // namespace yarra
