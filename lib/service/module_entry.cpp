#include "lib/service/module.h"

namespace {

const yarra::service::Module module{YARRA_VERSION, &yarra::service::put_request, &yarra::service::WsClient::connect};

}  // namespace

extern "C" const yarra::service::Module* yarra_service_module() { return &module; }
