// Runs behind an HTTP proxy: the request and the stream both go through
// it, no_proxy exempts the service, and the proxy's credentials never show.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/service/error.h"
#include "lib/service/ws_client.h"
#include "src/report.h"
#include "tests/project.h"
#include "tests/service/block_on.h"
#include "tests/testkit/child.h"
#include "tests/testkit/connect_proxy.h"

namespace yarra {
namespace {

using e2e::Project;
using e2e::Translating;
using testing::HasSubstr;
using testing::Not;

constexpr const char* credentials = "yarra:s3cret-pw";
constexpr const char* authorization = "Basic eWFycmE6czNjcmV0LXB3";

// The other proxy variables of the test's own environment stay out.
std::vector<std::string> other_proxy_vars() {
  return {"HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
}

testkit::Output run_behind(const Project& project, const std::string& api, const std::string& proxy,
                           const std::string& no_proxy = "") {
  testkit::RunOptions opt;
  opt.env = {{"YARRAN_API", api}, {"http_proxy", proxy}, {"no_proxy", no_proxy}, {"YARRA_LOG", "trace"}};
  opt.unset_env = other_proxy_vars();
  return testkit::run({testkit::yarra_bin(), "-w", project.root}, opt);
}

struct Behind {
  Behind() { project.write("en/a.md", "# A\n\nA page that goes through the proxy.\n"); }
  std::string service_authority() const { return "127.0.0.1:" + std::to_string(service.server.port()); }

  Translating service;
  Project project{"\"*\":\n  en: zh\n"};
};

TEST(Proxy, RequestAndStreamGoThroughItWithItsCredentials) {
  Behind t;
  testkit::ConnectProxy proxy(authorization);
  const testkit::Output got = run_behind(t.project, t.service.base(), proxy.address(credentials));
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(t.project.exists("zh/a.md"));
  EXPECT_THAT(got.out + got.err, Not(HasSubstr("s3cret")));

  const auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, t.service.base() + "tran");
  EXPECT_EQ(seen[1].method, "CONNECT");
  EXPECT_EQ(seen[1].target, t.service_authority());
  for (const auto& request : seen) EXPECT_EQ(request.authorization, authorization) << request.method;
}

TEST(Proxy, NoProxyExemptsTheService) {
  for (const char* no_proxy : {"127.0.0.1", "localhost, 127.0.0.0/8", "*"}) {
    Behind t;
    testkit::ConnectProxy proxy;
    const testkit::Output got = run_behind(t.project, t.service.base(), proxy.address(), no_proxy);
    EXPECT_EQ(got.status, 0) << no_proxy << ": " << got.err;
    EXPECT_TRUE(t.project.exists("zh/a.md")) << no_proxy;
    EXPECT_TRUE(proxy.seen().empty()) << no_proxy;
  }
}

TEST(Proxy, WrongCredentialsFailTheRunWithoutShowingThem) {
  Behind t;
  testkit::ConnectProxy proxy(authorization);
  const testkit::Output got = run_behind(t.project, t.service.base(), proxy.address("yarra:wrong-pw"));
  EXPECT_EQ(got.status, 1);
  EXPECT_THAT(got.err, HasSubstr("407 Proxy Authentication Required"));
  EXPECT_THAT(got.out + got.err, Not(HasSubstr("wrong-pw")));
  EXPECT_FALSE(t.project.exists("zh/a.md"));
}

// This process's http_proxy, and no other proxy variable, while alive;
// then the variables as they were, for the tests after it in the process.
class ProxyEnv {
 public:
  explicit ProxyEnv(const std::string& http_proxy) {
    std::vector<std::string> names = other_proxy_vars();
    names.emplace_back("http_proxy");
    for (const std::string& name : names) {
      const char* value = std::getenv(name.c_str());
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name.c_str());
    }
    ::setenv("http_proxy", http_proxy.c_str(), 1);
  }
  ProxyEnv(const ProxyEnv&) = delete;
  ProxyEnv& operator=(const ProxyEnv&) = delete;
  ~ProxyEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The request alone can fail above; the stream's own refusal is seen here,
// in the process, where the environment is this test's own.
TEST(Proxy, StreamRefusedByTheProxySaysWhoRefusedAndHidesTheCredentials) {
  testkit::ConnectProxy proxy(authorization);
  const ProxyEnv env(proxy.address("yarra:wrong-pw"));
  const std::string address = "ws://127.0.0.1:9/tran-x";
  try {
    testservice::block_on(service::WsClient::connect(address, std::chrono::seconds(30)));
    FAIL() << "connected";
  } catch (const service::ConnectionError& e) {
    EXPECT_EQ(report(e), "cannot connect to " + address + "\n\nCaused by:\n    proxy " + proxy.address() +
                             " refused the tunnel to 127.0.0.1:9: 407 Proxy Authentication Required");
  }
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

TEST(Proxy, TinyproxyCarriesTheRun) {
  const char* tinyproxy = "/usr/bin/tinyproxy";
  if (!std::filesystem::exists(tinyproxy)) GTEST_SKIP() << "tinyproxy is not installed";
  Behind t;
  // tinyproxy takes its port from its settings only: a port the system just
  // handed out is all but sure to be free.
  const std::uint16_t port = free_port();
  t.project.tmp.write("tinyproxy.conf", "Port " + std::to_string(port) +
                                            "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Connect\n"
                                            "BasicAuth yarra s3cret-pw\n");
  testkit::Child proxy({tinyproxy, "-d", "-c", t.project.tmp / "tinyproxy.conf"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!accepts(port)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "tinyproxy does not listen on " << port;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string address = "http://" + std::string(credentials) + "@127.0.0.1:" + std::to_string(port);
  const testkit::Output got = run_behind(t.project, t.service.base(), address);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(t.project.exists("zh/a.md"));
  EXPECT_THAT(got.out + got.err, Not(HasSubstr("s3cret")));
  for (;;) {
    const std::string line = proxy.read_line();
    if (line.find("CONNECT " + t.service_authority()) != std::string::npos) break;
  }
}

}  // namespace
}  // namespace yarra
