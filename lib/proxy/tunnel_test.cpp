#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "lib/proxy/proxy.h"
#include "tests/testkit/connect_proxy.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace yarra::proxy;

namespace {

// "u:secret", as the test proxy wants it.
constexpr const char* authorization = "Basic dTpzZWNyZXQ=";

struct Tunnel : testing::Test {
  // Connects to the test proxy, asks it for a tunnel to `upstream` and
  // sends "ping" through it; gives what `upstream` received.
  std::string ping(const Proxy& proxy) {
    auto done = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<std::string> {
          tcp::socket socket(io);
          co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), test_proxy.port()}, asio::use_awaitable);
          co_await tunnel(socket, proxy, "127.0.0.1", std::to_string(upstream.local_endpoint().port()));
          co_await asio::async_write(socket, asio::buffer(std::string_view("ping")), asio::use_awaitable);
          tcp::socket accepted = co_await upstream.async_accept(asio::use_awaitable);
          std::string got(4, '\0');
          co_await asio::async_read(accepted, asio::buffer(got), asio::use_awaitable);
          co_return got;
        },
        asio::use_future);
    io.run();
    return done.get();
  }

  Proxy proxy(std::string auth) const {
    return {"127.0.0.1", std::to_string(test_proxy.port()), std::move(auth), test_proxy.address()};
  }

  asio::io_context io;
  tcp::acceptor upstream{io, {asio::ip::make_address("127.0.0.1"), 0}};
  yarra::testkit::ConnectProxy test_proxy{authorization};
};

TEST_F(Tunnel, CarriesBytesOnceTheProxyAgrees) {
  EXPECT_EQ(ping(proxy(authorization)), "ping");
  ASSERT_EQ(test_proxy.seen().size(), 1u);
  EXPECT_EQ(test_proxy.seen()[0].method, "CONNECT");
  EXPECT_EQ(test_proxy.seen()[0].target, "127.0.0.1:" + std::to_string(upstream.local_endpoint().port()));
  EXPECT_EQ(test_proxy.seen()[0].authorization, authorization);
}

TEST_F(Tunnel, ARefusalNamesTheProxysAnswer) {
  try {
    ping(proxy("Basic d3Jvbmc="));
    FAIL() << "the tunnel was opened";
  } catch (const ProxyError& e) {
    EXPECT_EQ(std::string(e.what()), "proxy " + test_proxy.address() + " refused the tunnel to 127.0.0.1:" +
                                         std::to_string(upstream.local_endpoint().port()) +
                                         ": 407 Proxy Authentication Required");
  }
}

}  // namespace
