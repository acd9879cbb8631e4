// The program's put_request and WsClient::connect: the first call loads the
// network module, and each call goes on to the module's own. Tests link the
// clients themselves instead.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "lib/proto_tran/error.h"
#include "lib/service/module.h"

namespace yarra::service {
namespace {

using proto_tran::InternalError;

// Installed, the module is at YARRA_SERVICE_MODULE_REL from the program's
// folder; in the build tree, beside the program.
std::filesystem::path module_path() {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) throw InternalError("cannot find the program's own path (/proc/self/exe): " + ec.message());
  std::filesystem::path path = (dir / YARRA_SERVICE_MODULE_REL).lexically_normal();
  if (!std::filesystem::exists(path, ec) && std::filesystem::exists(dir / path.filename(), ec)) {
    path = dir / path.filename();
  }
  return path;
}

const Module& load() {
  const std::string path = module_path().string();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw InternalError(std::string(::dlerror()) + ": reinstall yarra");
  auto entry = reinterpret_cast<const Module* (*)()>(::dlsym(handle, "yarra_service_module"));
  if (entry == nullptr) throw InternalError(path + " is not yarra's network module: reinstall yarra");
  const Module* module = entry();
  if (std::strcmp(module->version, YARRA_VERSION) != 0) {
    throw InternalError(path + " is from yarra " + module->version + ", not " YARRA_VERSION ": reinstall yarra");
  }
  return *module;
}

const Module& module() {
  static const Module& loaded = load();
  return loaded;
}

}  // namespace

boost::asio::awaitable<std::string> put_request(std::string base, std::string body) {
  return module().put(std::move(base), std::move(body));
}

boost::asio::awaitable<std::unique_ptr<WsClient>> WsClient::connect(const std::string& address,
                                                                    std::chrono::seconds idle) {
  return module().connect(address, idle);
}

}  // namespace yarra::service
