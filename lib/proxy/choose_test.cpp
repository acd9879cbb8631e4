#include <gtest/gtest.h>

#include <map>

#include "lib/proxy/proxy.h"

using namespace yarra::proxy;

namespace {

Getenv env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(Exempt, MatchesNamesDomainsAddressesAndRanges) {
  struct Case {
    const char* no_proxy;
    const char* host;
    bool exempt;
  } cases[] = {
      {"*", "anything.example", true},
      {"", "example.com", false},
      {"example.com", "example.com", true},
      {"example.com", "EXAMPLE.com.", true},
      {"example.com", "docs.example.com", true},
      {".example.com", "docs.example.com", true},
      {".example.com", "example.com", true},
      {"example.com", "badexample.com", false},
      {"docs.example.com", "example.com", false},
      {"a.test, example.com", "example.com", true},
      {"a.test example.com", "example.com", true},
      {"a.test,,b.test", "c.test", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.0/8", "127.1.2.3", true},
      {"10.0.0.0/8", "127.0.0.1", false},
      {"192.168.0.0/33", "192.168.0.1", false},
      {"::1", "::1", true},
      {"fd00::/8", "fd12::1", true},
      {"fd00::/8", "fe80::1", false},
      {"127.0.0.1", "localhost", false},
      {"*,example.com", "other.test", false},
  };
  for (const auto& c : cases) EXPECT_EQ(exempt(c.no_proxy, c.host), c.exempt) << c.no_proxy << " / " << c.host;
}

TEST(ForHost, TakesTheVariablesInLibcurlsOrder) {
  struct Case {
    std::map<std::string, std::string> vars;
    const char* scheme;
    const char* shown;  // nullptr: no proxy
  } cases[] = {
      {{}, "http", nullptr},
      {{{"http_proxy", "p1:3128"}}, "http", "http://p1:3128"},
      {{{"HTTP_PROXY", "p1:3128"}}, "http", nullptr},
      {{{"http_proxy", "p1:3128"}}, "https", nullptr},
      {{{"HTTPS_PROXY", "p2:3128"}}, "https", "http://p2:3128"},
      {{{"https_proxy", "p1:1"}, {"HTTPS_PROXY", "p2:2"}}, "https", "http://p1:1"},
      {{{"all_proxy", "p3"}}, "http", "http://p3:1080"},
      {{{"ALL_PROXY", "p3:8"}, {"http_proxy", "p1:1"}}, "http", "http://p1:1"},
      {{{"http_proxy", ""}, {"all_proxy", "p3:8"}}, "http", nullptr},
      {{{"http_proxy", "http://[::1]:3128/"}}, "http", "http://[::1]:3128"},
      {{{"http_proxy", "p1:1"}, {"no_proxy", "service.test"}}, "http", nullptr},
      {{{"http_proxy", "p1:1"}, {"NO_PROXY", "*"}}, "http", nullptr},
      {{{"http_proxy", "p1:1"}, {"no_proxy", ""}, {"NO_PROXY", "*"}}, "http", "http://p1:1"},
  };
  for (const auto& c : cases) {
    const auto got = for_host(c.scheme, "api.service.test", env(c.vars));
    ASSERT_EQ(got.has_value(), c.shown != nullptr) << c.scheme << " " << (c.shown ? c.shown : "direct");
    if (got) {
      EXPECT_EQ(got->shown, c.shown);
    }
  }
}

TEST(ForHost, SendsDecodedCredentialsAndNeverShowsThem) {
  const auto got = for_host("http", "h", env({{"http_proxy", "http://us%40er:p%3Ass@proxy.test:8080"}}));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->host, "proxy.test");
  EXPECT_EQ(got->port, "8080");
  EXPECT_EQ(got->authorization, "Basic dXNAZXI6cDpzcw==");  // "us@er:p:ss"
  EXPECT_EQ(got->shown, "http://proxy.test:8080");
  EXPECT_EQ(for_host("http", "h", env({{"http_proxy", "proxy.test"}}))->authorization, "");

  for (const char* value :
       {"socks5://user:hunter2@proxy.test:1080", "https://user:hunter2@proxy.test", "http://user:hunter2@[::1"}) {
    try {
      for_host("http", "h", env({{"http_proxy", value}}));
      ADD_FAILURE() << value << " was accepted";
    } catch (const ProxyError& e) {
      EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("http_proxy"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
