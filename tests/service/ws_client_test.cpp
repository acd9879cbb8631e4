#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/service/ws_client.h"
#include "src/recv.h"
#include "tests/service/block_on.h"
#include "tests/service/test_service.h"

namespace yarra {
namespace {

using testservice::Event;
using Kind = testservice::Event::Kind;

boost::asio::awaitable<void> answer_all_at_once(std::string address, std::vector<std::string> payloads) {
  auto ws = co_await service::WsClient::connect(address, std::chrono::seconds(30));
  auto first = co_await ws->read();
  EXPECT_TRUE(first.has_value());
  co_await ws->send_all(payloads);
  for (;;) {
    auto message = co_await ws->read();
    if (!message || message->payload.empty()) break;
  }
  co_await ws->send("");
  co_await ws->close();
}

// Messages sent together are framed by the client itself, not by the
// WebSocket: each length form of the frame header, and an empty message,
// must reach the service whole and in order.
TEST(WsClient, MessagesSentTogetherArriveWholeAndInOrder) {
  const std::vector<std::string> payloads = {
      "", "a", std::string(125, 'b'), std::string(126, 'c'), std::string(65535, 'd'), std::string(65536, 'e'), "end",
  };
  testservice::TestService service;
  // Each result waits for one message in answer, so the service takes the
  // messages one by one as the client's one write brought them.
  std::vector<Event> events;
  for (std::size_t i = 0; i < payloads.size(); ++i) events.push_back({Kind::Result, "result " + std::to_string(i)});
  events.push_back(testservice::event(Kind::End));
  service.script(events);
  testservice::block_on(answer_all_at_once(stream_address(service.base(), "tok"), payloads));
  const testservice::Record record = service.record();
  EXPECT_EQ(record.acks, payloads);
  EXPECT_TRUE(record.end_marker);
  EXPECT_TRUE(record.closed);
}

}  // namespace
}  // namespace yarra
