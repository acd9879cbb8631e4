#pragma once
// The clients live in a module of their own, yarra-net.so, which the
// program loads when a run first talks to the service: libcurl, OpenSSL and
// the two dozen libraries behind them would otherwise be most of the time of
// a run that has nothing to send. This table is all that passes between them.
#include "lib/service/http_request.h"
#include "lib/service/ws_client.h"

namespace yarra::service {

struct Module {
  const char* version;  // the YARRA_VERSION it was built with
  decltype(&service::put_request) put;
  decltype(&WsClient::connect) connect;
};

}  // namespace yarra::service

// The module's one entry point.
extern "C" const yarra::service::Module* yarra_service_module();
