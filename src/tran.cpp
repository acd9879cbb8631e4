#include "tran.h"

#include <utility>

#include "ireq/ireq.h"
#include "loginit/loginit.h"
#include "proto_tran/encode.h"
#include "proto_tran/zstd.h"
#include "recv.h"
#include "scan.h"

namespace yarra {

boost::asio::awaitable<void> tran(const std::string& workdir) {
  ScanOut out = scan(workdir);
  auto log = loginit::get("yarra::tran");
  SPDLOG_LOGGER_DEBUG(log, "scan: {} file groups, {} updates, {} glossaries, {} results expected", out.tran.tran_li.size(),
                      out.tran.update_li.size(), out.tran.term_li.size(), out.total);
  if (out.tran.update_li.empty() && out.tran.tran_li.empty()) co_return;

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
}

}  // namespace yarra
