/*
 * Runs OpenAiBackend against a small HTTP server in the same process, so the tests see the real
 * requests. Each test gives ChatServer a script that maps a parsed request and its arrival number
 * to a reply; the server records requests, Authorization values and the peak of simultaneous
 * requests. The records are filled by session threads under a mutex or as atomics, and the tests
 * compare them once the backend calls have returned.
 */
#include "serve/openai.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "lib/fsio/fsio.h"
#include "serve/translate_file.h"

namespace yarra::serve {
namespace {

using nlohmann::json;

// What a script answers with. It is separate from the Reply in openai.cpp, as both sit in unnamed
// namespaces.
struct Reply {
  int status = 200;
  std::string headers;  // extra header lines, each ending in \r\n
  std::string body;
};

// A chat-completions server on 127.0.0.1 that answers each request with
// what the script returns for it, one thread per connection.
class ChatServer {
 public:
  using Script = std::function<Reply(const json& request, int index)>;
  // The port in addr is 0, so the kernel picks a free one and getsockname() reads it back; tests
  // can then run side by side. The acceptor starts last, when the socket is listening and port_ is
  // set.
  explicit ChatServer(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // Shutting the socket down makes the blocked accept fail, which ends accept_loop(). The acceptor
  // is joined before the sessions because it is the thread that adds to sessions_.
  ~ChatServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    for (std::thread& t : sessions_) t.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/"; }
  // Returns a copy made under the lock, so a test can inspect it while sessions may still be
  // adding.
  std::vector<json> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> authorizations() {
    std::lock_guard lock(mutex_);
    return authorizations_;
  }
  int most_in_flight() const { return most_; }

 private:
  void accept_loop() {
    for (;;) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::lock_guard lock(mutex_);
      sessions_.emplace_back([this, client] { serve(client); });
    }
  }

  // Handles one request per connection: read it whole, record it, run the script, reply and close.
  void serve(int client) {
    std::string in;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    for (;;) {
      ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
      // The header block may arrive split over several reads, so the search runs on the collected
      // bytes until the blank line turns up. The length is then read once from a lower-cased copy,
      // 15 being the length of "content-length:".
      if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
        std::string head = in.substr(0, head_end);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t at = head.find("content-length:");
        if (at != std::string::npos) length = std::stoul(head.substr(at + 15));
      }
      // The 4 is the blank line's "\r\n\r\n". With head_end at 100 and a length of 50, reading
      // stops once 154 bytes are there.
      if (head_end != std::string::npos && in.size() >= head_end + 4 + length) break;
    }
    // Counts this request, then raises most_ to the new count unless another session has already
    // set it higher. A failed exchange reloads seen, so the loop compares again with the current
    // peak.
    const int now = ++in_flight_;
    for (int seen = most_; now > seen && !most_.compare_exchange_weak(seen, now);) {
    }
    int index = 0;
    json request = json::parse(in.substr(std::min(in.size(), head_end + 4)), nullptr, false);
    {
      // Taking the index and appending under one lock gives each request its own number and keeps
      // requests_ and authorizations_ aligned.
      std::lock_guard lock(mutex_);
      index = static_cast<int>(requests_.size());
      requests_.push_back(request);
      const std::string head = in.substr(0, head_end);
      // Uses the original head, not the lower-cased copy, to keep the case of the value. A missing
      // header is recorded as an empty string.
      std::size_t at = head.find("Authorization: ");
      authorizations_.push_back(at == std::string::npos ? "" : head.substr(at + 15, head.find("\r\n", at) - at - 15));
    }
    // Runs outside the lock, so scripts that sleep can overlap; a script with state of its own
    // would need its own locking.
    Reply reply = script_(request, index);
    // Counted down before the reply goes out. The client frees its slot only after receiving the
    // reply, so its next request can't overlap this one in the count.
    --in_flight_;
    // "Connection: close" matches the close below and makes the client open a new connection for a
    // retry, which serve() relies on.
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                      " X\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n" +
                      reply.headers + "\r\n" + reply.body;
    fsio::try_write_all(client, out);
    ::close(client);
  }

  Script script_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> sessions_;
  std::vector<json> requests_;
  std::vector<std::string> authorizations_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> most_{0};
};

// An answer whose content is the segments of the request, each passed
// through `fn`.
Reply answer(const json& request, const std::function<std::string(std::string)>& fn) {
  // messages[1] is the user message, whose content is a JSON array in text form and needs a second
  // parse. The reply's content is encoded the same way.
  json segments = json::parse(request["messages"][1]["content"].get<std::string>());
  json out = json::array();
  for (const json& s : segments) out.push_back(fn(s.get<std::string>()));
  json reply = {{"choices", {{{"message", {{"role", "assistant"}, {"content", out.dump()}}}}}}};
  return {200, "", reply.dump()};
}

// The 1 ms backoff keeps tests with retries fast; the other limits keep their defaults.
OpenAiSettings settings_for(const ChatServer& server) {
  OpenAiSettings s;
  s.base = server.base();
  s.model = "tiny";
  s.backoff = std::chrono::milliseconds(1);
  return s;
}

// Five segments at two per request make three requests of 2, 2 and 1, and the results must come
// back joined in the original order.
TEST(OpenAi, BatchesSegmentsWithTheGlossaryAndTheKeyInTheRequest) {
  ChatServer server([](const json& request, int) { return answer(request, [](std::string s) { return "es:" + s; }); });
  ::setenv("YARRA_TEST_MODEL_KEY", "k-123", 1);
  OpenAiSettings settings = settings_for(server);
  settings.batch = 2;
  settings.key_env = "YARRA_TEST_MODEL_KEY";
  OpenAiBackend backend(settings);
  const Terms terms{{"glossary", "glosario"}};
  Batch batch{"en", "es", &terms, {"one", "two <x1/>", "three", "four", "five"}};
  EXPECT_EQ(backend.translate(batch),
            (std::vector<std::string>{"es:one", "es:two <x1/>", "es:three", "es:four", "es:five"}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const json& r : requests) {
    EXPECT_EQ(r["model"], "tiny");
    EXPECT_EQ(r["messages"][0]["role"], "system");
    const std::string system = r["messages"][0]["content"];
    EXPECT_NE(system.find("\"glossary\" as \"glosario\""), std::string::npos) << system;
    EXPECT_NE(system.find("<x1/>"), std::string::npos) << system;
    EXPECT_EQ(r["messages"][1]["role"], "user");
  }
  // The placeholder must reach the model as it stands, and the first request must hold just the
  // first two segments.
  EXPECT_EQ(json::parse(requests[0]["messages"][1]["content"].get<std::string>()), json({"one", "two <x1/>"}));
  EXPECT_EQ(server.authorizations(), std::vector<std::string>(3, "Bearer k-123"));
}

// Six threads share one backend with two slots. The 50 ms sleep makes requests overlap, so the
// peak should reach 2 and not pass it.
TEST(OpenAi, RequestsInFlightStayWithinTheBound) {
  ChatServer server([](const json& request, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return answer(request, [](std::string s) { return s; });
  });
  OpenAiSettings settings = settings_for(server);
  settings.in_flight = 2;
  OpenAiBackend backend(settings);
  std::vector<std::thread> files;
  for (int i = 0; i < 6; ++i) {
    files.emplace_back([&] { backend.translate(Batch{"en", "es", nullptr, {"text"}}); });
  }
  for (std::thread& t : files) t.join();
  EXPECT_EQ(server.requests().size(), 6u);
  EXPECT_EQ(server.most_in_flight(), 2);
}

// Requests 0 and 1 are refused with 429 and 503, and request 2 succeeds, so the first call takes
// three. Request 3 gets a 401, which must throw at once and leave the total at four.
TEST(OpenAi, BusyAnswersAreRetriedAfterTheirRetryAfterAndOthersFail) {
  ChatServer server([](const json& request, int index) {
    if (index == 0) return Reply{429, "Retry-After: 0\r\n", "slow down"};
    if (index == 1) return Reply{503, "", "busy"};
    if (index == 3) return Reply{401, "", "bad key"};
    return answer(request, [](std::string s) { return "ok:" + s; });
  });
  OpenAiBackend backend(settings_for(server));
  EXPECT_EQ(backend.translate(Batch{"en", "es", nullptr, {"a"}}), std::vector<std::string>{"ok:a"});
  EXPECT_EQ(server.requests().size(), 3u);
  try {
    backend.translate(Batch{"en", "es", nullptr, {"b"}});
    ADD_FAILURE() << "a 401 was retried or ignored";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("answered 401: bad key"), std::string::npos) << e.what();
  }
  EXPECT_EQ(server.requests().size(), 4u);
}

// The script cuts each segment at its first '<', so "Run <x1/>." comes back as "Run ". find()
// gives npos for text without '<', and min() turns that into an erase of nothing.
TEST(OpenAi, AnswerThatLosesAPlaceholderIsAskedPerSegmentThenFailsTheFile) {
  ChatServer server([](const json& request, int) {
    return answer(request, [](std::string s) {
      s.erase(std::min(s.size(), s.find('<')));
      return s;
    });
  });
  OpenAiBackend backend(settings_for(server));
  FileTask task{"a.md", "Run `make`.\n\nPlain words.\n", "en", "es", nullptr, {}};
  // The answer has the right number of strings, so the backend itself accepts it. The loss shows
  // up only as an unmask() error, here with the segment number in front.
  FileOutcome got = translate_file(task, backend, SegmentOptions{}, nullptr, [](const std::string&) {});
  EXPECT_TRUE(got.failed);
  EXPECT_EQ(got.txt, "segment 1: placeholder <x1/> for \"`make`\" was lost");
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace yarra::serve
