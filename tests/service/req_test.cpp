#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "lib/codec/base64.h"
#include "lib/service/api_base.h"
#include "lib/service/error.h"
#include "lib/service/http_request.h"
#include "tests/service/block_on.h"
#include "tests/service/test_service.h"
#include "tests/testkit/refusing_port.h"

namespace yarra::service {
namespace {

using testservice::block_on;
using testservice::PutAnswer;
using testservice::TestService;

std::string put(const std::string& base, std::string body = "body") {
  return block_on(put_request(base, std::move(body)));
}

TEST(Req, PutsTheBodyBelowTheBase) {
  for (std::string prefix : {"/", "/api/"}) {
    TestService service(prefix);
    service.answer({200, "token\x01", false, {}});
    const std::string body("\x28\xb5\x2f\xfd\0zz", 7);
    EXPECT_EQ(put(service.base(), body), "token\x01");
    auto puts = service.record().puts;
    ASSERT_EQ(puts.size(), 1u) << prefix;
    EXPECT_EQ(puts[0].method, "PUT");
    EXPECT_EQ(puts[0].target, prefix + "tran");
    EXPECT_EQ(puts[0].body, body);
    EXPECT_EQ(puts[0].header("accept-encoding"), "zstd");
    EXPECT_EQ(puts[0].header("content-length"), "7");
    EXPECT_FALSE(puts[0].header("expect"));
    EXPECT_FALSE(puts[0].header("authorization"));
    EXPECT_FALSE(puts[0].header("content-type"));
  }
}

TEST(Req, UnusableAddressFailsBeforeSending) {
  TestService service;
  const std::string no_slash = "http://127.0.0.1:" + std::to_string(service.port());
  for (const std::string& base : {no_slash, std::string(), std::string("127.0.0.1/"), std::string("file:///")}) {
    EXPECT_THROW(put(base), ConnectionError) << base;
  }
  EXPECT_TRUE(service.record().puts.empty());
}

TEST(Req, StatusDecidesBetweenTokenAndReqError) {
  struct Case {
    unsigned status;
    std::string body;
    std::string error;  // empty: success with the body as token
  };
  const Case cases[] = {
      {200, "tok", ""},
      {204, "", ""},
      {201, "made", "201 Created made"},
      {503, "busy", "503 Service Unavailable busy"},
      {500, "", "500 Internal Server Error "},
      {404,
       "a\xff"
       "b",
       "404 Not Found a\xef\xbf\xbd"
       "b"},
      {599, "x", "599 <unknown status code> x"},
  };
  TestService service;
  for (const Case& c : cases) {
    service.answer({c.status, c.body, false, {}});
    if (c.error.empty()) {
      EXPECT_EQ(put(service.base()), c.body) << c.status;
      continue;
    }
    try {
      put(service.base());
      ADD_FAILURE() << c.status << " succeeded";
    } catch (const ReqError& e) {
      EXPECT_EQ(e.what(), c.error);
      EXPECT_EQ(e.status(), c.status);
    }
  }
}

TEST(Req, ZstdAnswerIsDecoded) {
  TestService service;
  service.answer({200, std::string(1000, 'k'), true, {}});
  EXPECT_EQ(put(service.base()), std::string(1000, 'k'));
}

TEST(Req, RefusedConnectionIsTheClientsError) {
  const testkit::RefusingPort refusing;
  const std::string base = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
  try {
    put(base);
    ADD_FAILURE() << "no error";
  } catch (const ConnectionError& e) {
    EXPECT_NE(std::string(e.what()).find("onnect"), std::string::npos) << e.what();
  }
}

TEST(Req, CredentialsGoIntoBasicAuthAndNeverIntoErrors) {
  TestService service;
  service.answer({503, "busy", false, {}});
  const std::string base = "http://us%65r:s3cr%40t@127.0.0.1:" + std::to_string(service.port()) + "/";
  EXPECT_THROW(put(base), ReqError);
  auto puts = service.record().puts;
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].header("authorization"), "Basic dXNlcjpzM2NyQHQ=");
  EXPECT_EQ(puts[0].target, "/tran");

  const testkit::RefusingPort refusing;
  const std::string dead = "http://user:s3cr%40t@127.0.0.1:" + std::to_string(refusing.port()) + "/";
  for (const std::string& b : {dead, dead + "x:99999/", std::string("http://user:s3cr%40t@127.0.0.1:9000")}) {
    try {
      put(b);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.find("s3cr"), std::string::npos) << what;
      EXPECT_EQ(what.find("user"), std::string::npos) << what;
    }
  }
}

// api_base() is read once per process, so each case runs in a process of
// its own: this test binary started afresh, since a fork of it would lack
// the threads of the worker pool that earlier tests started, and wait on
// them for ever.
void expect_true_in_fresh_process(const std::function<bool()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(body() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(ApiBase, IsTheEnvironmentsValueVerbatim) {
  expect_true_in_fresh_process([] {
    TestService service("/api/");
    service.answer({200, "t", false, {}});
    setenv("YARRAN_API", service.base().c_str(), 1);
    const bool same = api_base() == service.base();
    unsetenv("YARRAN_API");
    return same && api_base() == service.base() && block_on(put_request(api_base(), "b")) == "t" &&
           service.record().puts.at(0).target == "/api/tran";
  });
}

TEST(ApiBase, DefaultWhenUnsetOrNotUtf8) {
  for (const char* value : {static_cast<const char*>(nullptr), "http://\xff/"}) {
    SCOPED_TRACE(value ? value : "unset");
    expect_true_in_fresh_process([value] {
      if (value) setenv("YARRAN_API", value, 1);
      else unsetenv("YARRAN_API");
      return api_base() == "http://127.0.0.1:5888/";
    });
  }
}

}  // namespace
}  // namespace yarra::service
