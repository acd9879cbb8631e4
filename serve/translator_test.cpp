/*
 * Drives Translator without a network. Each test packs a request with proto_tran, hands it to
 * tran(), and reads the answer: a status, and a body that is the job's token on success or the
 * fault on refusal. The token then goes to stream() with a FakeSocket, which records what it is
 * sent and plays the client's side through a callback. The coroutines run on the test's own
 * io_context, one block_on at a time, while the translating happens on the translator's worker
 * threads.
 */
#include "serve/translator.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <deque>
#include <functional>
#include <set>
#include <thread>

#include "lib/proto_tran/ack.h"
#include "lib/proto_tran/decode.h"
#include "lib/proto_tran/encode.h"
#include "lib/proto_tran/service.h"
#include "lib/proto_tran/zstd.h"

namespace yarra::serve {
namespace {

namespace asio = boost::asio;

// A client that acknowledges as `answer` says: the next acknowledgement
// (given every id received so far, oldest unacknowledged first), or
// nothing to leave.
class FakeSocket final : public Socket {
 public:
  using Answer = std::function<std::optional<std::string>(FakeSocket&)>;
  explicit FakeSocket(Answer answer) : answer_(std::move(answer)) {}

  const Request& request() const override { return request_; }
  asio::awaitable<void> send(std::string payload) override {
    // An empty payload is the end of the stream, not a result, so it gets no id and needs no
    // acknowledgement from unacked.
    if (payload.empty()) {
      ended = true;
    } else {
      proto_tran::TranResult result = proto_tran::decode_result(proto_tran::decompress(payload));
      const std::uint64_t id = result.id;
      results.push_back(std::move(result));
      ids.push_back(id);
      unacked.push_back(id);
      // Taken after the push, so the peak includes the result just sent and can be compared with
      // the window directly.
      most_in_flight = std::max(most_in_flight, unacked.size());
    }
    co_return;
  }
  asio::awaitable<void> send_text(std::string) override { co_return; }
  asio::awaitable<void> send_raw(std::string) override { co_return; }
  asio::awaitable<void> ping() override { co_return; }
  // The callback decides at the moment the stream asks, so it sees everything sent up to then;
  // nullopt means the client has left.
  asio::awaitable<std::optional<std::string>> recv() override { co_return answer_(*this); }
  bool closed_by_peer() const override { return true; }
  asio::awaitable<void> close() override { co_return; }
  void drop() override {}

  // Acknowledges the oldest result not yet acknowledged.
  std::optional<std::string> ack_oldest() {
    // The end marker is answered once, with an empty message; after that the client is gone.
    // Results still in unacked at that point are no longer acknowledged.
    if (ended) return ended_replies++ == 0 ? std::optional<std::string>("") : std::nullopt;
    if (unacked.empty()) return std::nullopt;
    const std::uint64_t id = unacked.front();
    unacked.pop_front();
    return proto_tran::ack(id);
  }

  std::vector<proto_tran::TranResult> results;
  std::vector<std::uint64_t> ids;
  std::deque<std::uint64_t> unacked;
  std::size_t most_in_flight = 0;
  bool ended = false;

 private:
  Request request_;
  Answer answer_;
  int ended_replies = 0;
};

// One group from language 0 into language 1, so each file yields exactly one result and the number
// of files is the number of ids to expect.
std::string request_of(int files) {
  proto_tran::Tran tran;
  proto_tran::TranLi li;
  li.from = 0;
  li.to_li = {1};
  for (int i = 0; i < files; ++i) li.rel_txt_li.push_back({"p" + std::to_string(i) + ".md", "# Page"});
  tran.tran_li.push_back(li);
  return proto_tran::compress(proto_tran::encode(tran));
}

// Runs one coroutine to its end on the calling thread and returns its value or rethrows its
// exception. The restart is needed because run() leaves the context stopped once it is out of
// work: without it a second call would run nothing and get() would wait forever.
template <class T>
T block_on(asio::io_context& ioc, asio::awaitable<T> task) {
  auto future = asio::co_spawn(ioc, std::move(task), asio::use_future);
  ioc.restart();
  ioc.run();
  return future.get();
}

TEST(Translator, SendsAheadWithinTheWindowAndResumesFromTheUnacknowledged) {
  TranslatorOptions options;
  options.window = 3;
  Translator translator([](const std::string&) {}, std::move(options));
  asio::io_context ioc;
  Request put{"PUT", "/tran", {}, request_of(10)};
  const Answer answer = block_on(ioc, translator.tran(put));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  // Every file is done before the client connects, so the window fills.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  int acks = 0;
  // Acknowledges once, then leaves. With a window of 3, results 1 to 3 go out, the acknowledgement
  // of the first makes room for a fourth, and the client goes with three unacknowledged.
  FakeSocket first([&](FakeSocket& s) { return acks++ == 0 ? s.ack_oldest() : std::nullopt; });
  block_on(ioc, translator.stream(answer.body, first));
  EXPECT_EQ(first.ids.size(), 4u) << "three before the first acknowledgement, one after it";
  EXPECT_EQ(first.most_in_flight, 3u);

  FakeSocket second([](FakeSocket& s) { return s.ack_oldest(); });
  block_on(ioc, translator.stream(answer.body, second));
  // Must be an ASSERT: the iterators below reach three ids in, which would be out of range in a
  // shorter vector.
  ASSERT_GE(second.ids.size(), 3u);
  // The three left over come again first, in the order they were sent before.
  EXPECT_EQ(std::vector<std::uint64_t>(second.ids.begin(), second.ids.begin() + 3),
            std::vector<std::uint64_t>(first.unacked.begin(), first.unacked.end()));
  std::set<std::uint64_t> all(first.ids.begin(), first.ids.end());
  all.insert(second.ids.begin(), second.ids.end());
  EXPECT_EQ(all.size(), 10u);
  // Ten files less the one acknowledged: three sent again and six new. The two clients got 4 + 9 =
  // 13 results, three of them repeats, hence ten distinct ids.
  EXPECT_EQ(second.ids.size(), 9u);
  EXPECT_TRUE(second.ended);
  EXPECT_LE(second.most_in_flight, 3u);
  EXPECT_EQ(translator.open_jobs(), 0u) << "a finished job is kept";
}

TEST(Translator, RefusesWhatCannotBeReadOrIsTooBig) {
  TranslatorOptions options;
  // The names and texts of the twenty files below already come to 230 bytes, so that request
  // exceeds the limit once decompressed.
  options.max_decompressed = 100;
  Translator translator([](const std::string&) {}, std::move(options));
  asio::io_context ioc;
  EXPECT_EQ(block_on(ioc, translator.tran(Request{"PUT", "/tran", {}, "not zstd"})).status, 400u);
  EXPECT_EQ(block_on(ioc, translator.tran(Request{"PUT", "/tran", {}, request_of(20)})).status, 413u);
  EXPECT_EQ(translator.open_jobs(), 0u);
}

// Enough files that they are decoded in several pieces on several threads.
TEST(Translator, EveryFileOfSeveralGroupsTranslatedOnce) {
  Translator translator([](const std::string&) {});
  proto_tran::Tran tran;
  // Both groups use the same file names, so only the language and the text, such as "g2f7", tell
  // their results apart.
  for (std::uint32_t to : {1u, 2u}) {
    proto_tran::TranLi& li = tran.tran_li.emplace_back();
    li.to_li = {to};
    for (int i = 0; i < 1500; ++i)
      li.rel_txt_li.push_back({fmt::format("p{}.md", i), fmt::format("# Page g{}f{}\n", to, i)});
  }
  asio::io_context ioc;
  const Answer answer =
      block_on(ioc, translator.tran(Request{"PUT", "/tran", {}, proto_tran::compress(proto_tran::encode(tran))}));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  FakeSocket socket([](FakeSocket& s) { return s.ack_oldest(); });
  block_on(ioc, translator.stream(answer.body, socket));
  ASSERT_EQ(socket.results.size(), 3000u);
  std::set<std::pair<std::uint32_t, std::string>> seen;
  for (const proto_tran::TranResult& result : socket.results) {
    EXPECT_EQ(result.err, 0u) << result.txt;
    // Drops the leading "p" and the ".md": "p12.md" in language 2 must contain "g2f12". A text
    // handed to the wrong file or group would fail here.
    const std::string page = fmt::format("g{}f{}", result.lang, result.rel.substr(1, result.rel.size() - 4));
    EXPECT_NE(result.txt.find(page), std::string::npos) << result.rel << " into " << result.lang << ": " << result.txt;
    seen.emplace(result.lang, result.rel);
  }
  // With 3000 results counted above, 3000 distinct pairs mean that none came twice and none is
  // missing.
  EXPECT_EQ(seen.size(), 3000u);
}

// The files are checked on several threads, but the fault reported is the
// first in the request, as a decoder reading it once meets it.
TEST(Translator, RefusesARequestWithTheFirstFaultOfItsFiles) {
  Translator translator([](const std::string&) {});
  proto_tran::Tran tran;
  proto_tran::TranLi& li = tran.tran_li.emplace_back();
  li.to_li = {1};
  for (int i = 0; i < 3000; ++i) li.rel_txt_li.push_back({fmt::format("p{}.md", i), "# Page"});
  // The two faults differ in position, index 1 here and index 0 in file 2900, so the message shows
  // which file was reported.
  li.rel_txt_li[1100].txt = "#\xff";
  li.rel_txt_li[2900].txt = "\xff";
  const std::string bytes = proto_tran::encode(tran);
  std::string fault;
  try {
    // A single pass over the uncompressed bytes gives the message that the translator's answer
    // must match.
    proto_tran::decode_tran(bytes);
  } catch (const proto_tran::DecodeError& e) {
    fault = e.what();
  }
  EXPECT_EQ(fault, "invalid utf-8 sequence of 1 bytes from index 1");
  asio::io_context ioc;
  const Answer answer = block_on(ioc, translator.tran(Request{"PUT", "/tran", {}, proto_tran::compress(bytes)}));
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body, fault);
  EXPECT_EQ(translator.open_jobs(), 0u);
}

}  // namespace
}  // namespace yarra::serve
