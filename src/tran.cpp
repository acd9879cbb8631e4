#include "tran.h"

#include "tran_yml.h"

namespace yarra {

boost::asio::awaitable<void> tran(const std::string& workdir) {
  tran_yml::load(workdir);
  co_return;
}

}  // namespace yarra
