#include "tests/service/test_service.h"

#include <condition_variable>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/proto_tran/service.h"
#include "lib/proto_tran/zstd.h"

namespace asio = boost::asio;

namespace yarra::testservice {

Event result(const proto_tran::TranResult& result, int frames) {
  const std::string bytes = proto_tran::encode(result);
  std::string payload;
  const std::size_t piece = (bytes.size() + frames - 1) / std::max(frames, 1);
  for (int i = 0; i < frames; ++i) {
    const std::size_t at = std::min(bytes.size(), i * piece);
    payload += proto_tran::compress(std::string_view(bytes).substr(at, piece));
  }
  return {Event::Kind::Result, payload};
}

Event ahead(const proto_tran::TranResult& result) {
  return {Event::Kind::Ahead, proto_tran::compress(proto_tran::encode(result))};
}

Event raw(std::string payload) { return {Event::Kind::Raw, std::move(payload)}; }

Event bytes(std::string payload) { return {Event::Kind::Bytes, std::move(payload)}; }

Event event(Event::Kind kind) { return {kind, {}}; }

class TestService::Script final : public serve::Handler {
 public:
  // Runs on the service's one thread: a held upgrade holds the whole
  // service up, which a test that holds one has no need of any more.
  bool authorized(const serve::Request& request) const override {
    std::unique_lock lock(mutex_);
    const bool upgrade = request.header("upgrade").has_value();
    if (!upgrade || at_ >= events_.size() || events_[at_].kind != Event::Kind::Hold) return true;
    ++held_;
    released_.wait(lock, [this] { return released_flag_; });
    return false;
  }

  void release() {
    {
      std::lock_guard lock(mutex_);
      released_flag_ = true;
    }
    released_.notify_all();
  }

  asio::awaitable<serve::Answer> tran(serve::Request request) override {
    PutAnswer put;
    {
      std::lock_guard lock(mutex_);
      record_.puts.push_back(std::move(request));
      put = put_;
    }
    if (put.delay.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, put.delay);
      co_await timer.async_wait(asio::use_awaitable);
    }
    serve::Answer answer{put.status, put.body, {}};
    if (put.zstd) {
      answer.body = proto_tran::compress(put.body);
      answer.headers.push_back({"Content-Encoding", "zstd"});
    }
    co_return answer;
  }

  asio::awaitable<void> stream(std::string token, serve::Socket& socket) override {
    {
      std::lock_guard lock(mutex_);
      record_.upgrades.push_back(socket.request());
      record_.tokens.push_back(std::move(token));
      record_.connected.push_back(std::chrono::steady_clock::now());
    }
    for (;;) {
      std::optional<Event> next = take();
      if (!next) {
        // Nothing left to play: hold the connection until the client leaves.
        for (;;) {
          auto message = co_await socket.recv();
          if (!message) co_return;
        }
      }
      switch (next->kind) {
        case Event::Kind::Result: {
          co_await socket.send(next->payload);
          auto ack = co_await socket.recv();
          if (!ack) co_return;
          std::lock_guard lock(mutex_);
          record_.acks.push_back(*ack);
          break;
        }
        case Event::Kind::Raw: co_await socket.send(next->payload); break;
        case Event::Kind::Ahead:
          co_await socket.send(next->payload);
          ++acks_due_;
          break;
        case Event::Kind::Text: co_await socket.send_text("not a result"); break;
        case Event::Kind::Ping: co_await socket.ping(); break;
        case Event::Kind::Drop: socket.drop(); co_return;
        case Event::Kind::Bytes: co_await socket.send_raw(next->payload); break;
        case Event::Kind::Close: co_await socket.close(); co_return;
        case Event::Kind::Hold: co_return;
        case Event::Kind::End: {
          // The client may be done before this coroutine has noted its
          // answer; record() waits for the note.
          {
            std::lock_guard lock(mutex_);
            ++ending_;
          }
          struct Ended {
            Script& script;
            ~Ended() {
              {
                std::lock_guard lock(script.mutex_);
                --script.ending_;
              }
              script.ended_.notify_all();
            }
          } ended{*this};
          co_await socket.send("");
          auto reply = co_await socket.recv();
          for (; reply && acks_due_ > 0; --acks_due_) {
            {
              std::lock_guard lock(mutex_);
              record_.acks.push_back(*reply);
            }
            reply = co_await socket.recv();
          }
          const bool marker = reply && reply->empty();
          bool closed = false;
          if (marker) {
            auto after = co_await socket.recv();
            closed = !after && socket.closed_by_peer();
          }
          std::lock_guard lock(mutex_);
          record_.end_marker = marker;
          record_.closed = closed;
          co_return;
        }
      }
    }
  }

  std::optional<Event> take() {
    std::lock_guard lock(mutex_);
    if (at_ >= events_.size()) return std::nullopt;
    return events_[at_++];
  }

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  mutable std::condition_variable released_;
  bool released_flag_ = false;  // the service is ending: held upgrades go on
  mutable std::size_t held_ = 0;
  std::size_t ending_ = 0;  // streams between sending End and noting the answer
  PutAnswer put_;
  std::vector<Event> events_;
  std::size_t at_ = 0;
  std::size_t acks_due_ = 0;  // touched by the one stream at a time only
  Record record_;
};

TestService::TestService(std::string prefix)
    : script_(std::make_shared<Script>()), server_(std::make_unique<serve::Server>(script_, std::move(prefix))) {}

// A held upgrade is let go first, or the service's thread could not stop.
TestService::~TestService() { script_->release(); }

std::string TestService::base() const { return server_->base(); }

std::uint16_t TestService::port() const { return server_->port(); }

void TestService::answer(PutAnswer answer) {
  std::lock_guard lock(script_->mutex_);
  script_->put_ = std::move(answer);
}

void TestService::script(std::vector<Event> events) {
  std::lock_guard lock(script_->mutex_);
  script_->events_ = std::move(events);
  script_->at_ = 0;
  script_->acks_due_ = 0;
}

Record TestService::record() const {
  std::unique_lock lock(script_->mutex_);
  // Bounded only so that a client that never answers cannot hang the test;
  // a loaded machine may take seconds over the last exchange.
  script_->ended_.wait_for(lock, std::chrono::seconds(60), [this] { return script_->ending_ == 0; });
  Record record = script_->record_;
  record.held = script_->held_;
  return record;
}

}  // namespace yarra::testservice
