#include "src/recv.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/codec/base64.h"
#include "lib/codec/quote.h"
#include "lib/langs/lang.h"
#include "lib/progress/bar.h"
#include "lib/proto_tran/ack.h"
#include "lib/proto_tran/decode.h"
#include "lib/proto_tran/limits.h"
#include "lib/proto_tran/zstd.h"
#include "lib/service/error.h"
#include "lib/service/ws_client.h"
#include "src/reconnect.h"
#include "src/result_writer.h"

namespace asio = boost::asio;

namespace yarra {
namespace {

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string stream_address(std::string_view base, std::string_view token) {
  std::string address;
  if (base.starts_with("https://")) {
    address = "wss://" + std::string(base.substr(8));
  } else {
    if (base.size() < 7)
      throw std::invalid_argument("service address " + codec::quote(base) + " is too short to take a scheme from");
    if (base.size() > 7 && continuation_byte(base[7]))
      throw std::invalid_argument("service address " + codec::quote(base) + " has no scheme that ws:// can replace");
    address = "ws://" + std::string(base.substr(7));
  }
  return address + "tran-" + codec::base64url_encode(token);
}

namespace {

// A result larger than k_max_result once decompressed is refused like one
// the service failed, under the path and language its first bytes give.
proto_tran::TranResult decode(std::string_view payload) {
  proto_tran::Bounded plain = proto_tran::decompress_at_most(payload, proto_tran::k_max_result);
  if (plain.whole) return proto_tran::decode_result(plain.out);
  proto_tran::TranResult result = proto_tran::decode_result_head(plain.out);
  result.err = 1;
  result.txt = fmt::format("refused: the result is larger than {} MiB", proto_tran::k_max_result >> 20);
  return result;
}

// What the writer is handed for one payload. A payload that is not zstd
// ends the stream (ZstdError); one that does not decode is skipped.
StreamItem item_of(std::string_view payload) {
  StreamItem item;
  try {
    item.result = decode(payload);
  } catch (const proto_tran::DecodeError& e) {
    item.kind = StreamItem::Kind::Skip;
    item.why = e.what();
    return item;
  }
  if (item.result.lang >= langs::k_lang_li.size()) {
    item.kind = StreamItem::Kind::Skip;
    item.why = fmt::format("result {} has language index {}, not in the language table", codec::quote(item.result.rel),
                           item.result.lang);
    return item;
  }
  return item;
}

// The acknowledgements due, handed over from the writer's threads. Only
// an addition to a queue the sender found empty posts to the stream's
// strand to wake it: the others wait for the sender's next turn.
class AckQueue : public std::enable_shared_from_this<AckQueue> {
 public:
  explicit AckQueue(const asio::any_io_executor& executor)
      : executor_(executor), wake_(executor, asio::steady_timer::time_point::max()) {}

  // From any thread.
  void add(Handled handled) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      due_.push_back(std::move(handled));
      wake = std::exchange(sender_waits_, false);
    }
    if (wake) asio::post(executor_, [self = shared_from_this()] { self->wake_.cancel(); });
  }

  // Everything due up to the end of a connection, once something is. On
  // the strand.
  asio::awaitable<std::vector<Handled>> take() {
    std::vector<Handled> taken;
    // The wake posted once the sender waits finds the wait armed: it runs
    // on the strand, after this coroutine has suspended.
    while (!take_due(taken)) co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return taken;
  }

 private:
  bool take_due(std::vector<Handled>& taken) {
    std::lock_guard lock(mutex_);
    sender_waits_ = due_.empty();
    while (!due_.empty() && !(!taken.empty() && taken.back().end)) {
      taken.push_back(std::move(due_.front()));
      due_.pop_front();
    }
    return !taken.empty();
  }

  asio::any_io_executor executor_;
  asio::steady_timer wake_;
  std::mutex mutex_;
  std::deque<Handled> due_;
  bool sender_waits_ = false;
};

// What the reader and the acknowledgements of one connection share.
struct Link {
  service::WsClient& ws;
  // Set once the reader stopped for another reason than the end marker:
  // the connection may be gone, and the service sends again what was not
  // acknowledged, so a failed acknowledgement is no error then.
  bool acks_may_fail = false;
};

// The first SIGINT, SIGTERM or SIGHUP of the stream. One wait for the
// whole stream rather than one per read: arming and cancelling it for
// every result would cost more than the rest of the result.
struct SignalWatch {
  int signal = 0;
  asio::signal_set* signals = nullptr;              // while the stream runs
  Link* link = nullptr;                             // the connection being read, if any
  asio::steady_timer* pause = nullptr;              // the wait before reconnecting, if any
  asio::cancellation_signal* connecting = nullptr;  // the connection being made, if any

  static void start(asio::signal_set& signals, const std::shared_ptr<SignalWatch>& watch) {
    watch->signals = &signals;
    signals.async_wait([watch](const boost::system::error_code& ec, int signal) {
      if (ec || watch->signals == nullptr) return;
      watch->signal = signal;
      // A second signal ends the process at once.
      boost::system::error_code ignored;
      watch->signals->clear(ignored);
      // A stream that waits to reconnect, or on a service that does not
      // answer its upgrade, stops now, not after the wait.
      if (watch->pause != nullptr) watch->pause->cancel();
      if (watch->connecting != nullptr) watch->connecting->emit(asio::cancellation_type::terminal);
      if (watch->link == nullptr) return;
      // The read in progress fails; the acknowledgements that do too are
      // sent again by the service.
      watch->link->acks_may_fail = true;
      watch->link->ws.stop();
    });
  }
};

// Leaves the watch with nothing of a stream that has ended.
struct Unwatch {
  SignalWatch& watch;
  ~Unwatch() {
    watch.signals = nullptr;
    watch.link = nullptr;
    watch.pause = nullptr;
    watch.connecting = nullptr;
  }
};

// Connects to the stream; a signal breaks the attempt off.
asio::awaitable<std::unique_ptr<service::WsClient>> connect(const std::string& address, SignalWatch& watch) {
  asio::cancellation_signal cancel;
  watch.connecting = &cancel;
  std::unique_ptr<service::WsClient> ws;
  try {
    ws =
        co_await asio::co_spawn(co_await asio::this_coro::executor, service::WsClient::connect(address, idle_timeout()),
                                asio::bind_cancellation_slot(cancel.slot(), asio::use_awaitable));
  } catch (...) {
    watch.connecting = nullptr;
    // The signal, not the failure it caused, is the reason.
    if (watch.signal == 0) throw;
  }
  watch.connecting = nullptr;
  if (!ws) throw Interrupted(watch.signal);
  co_return ws;
}

// The wait before the next connection; a signal ends it early.
asio::awaitable<void> pause(std::chrono::milliseconds time, SignalWatch& watch) {
  if (time.count() == 0 || watch.signal != 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  watch.pause = &timer;
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  watch.pause = nullptr;
}

struct Ending {
  StreamEnd end = StreamEnd::Lost;
  int signal = 0;
  std::exception_ptr error;
};

using Seen = std::set<std::pair<std::uint32_t, std::string>>;

// Results decoded and not yet handed to the writers, at most. A hand-over
// wakes the writers, which costs more than reading a small result, so the
// results come to them in runs: whatever was read when the reader is about
// to wait for the network, or this many. Well under the service's window of
// results sent ahead, so that acknowledgements flow while a window is read:
// with runs of 64, a first run of 100k sources took about 10% longer.
constexpr std::size_t k_run_max = 16;

// Reads and decodes results and hands them to the writer until the
// connection ends, the end marker comes, a signal arrives or reading
// fails; then hands over the ending too.
asio::awaitable<Ending> read_results(Link& link, ResultWriter& writer, SignalWatch& watch, Seen& seen) {
  Ending ending;
  watch.link = &link;
  std::vector<StreamItem> run;
  link.ws.on_wait([&] { writer.push(run); });
  try {
    // A result read as the signal came is still handed over.
    while (watch.signal == 0) {
      std::optional<service::WsMessage> message = co_await link.ws.read();
      if (!message) break;
      if (!message->binary) continue;
      if (message->payload.empty()) {
        ending.end = StreamEnd::Marker;
        break;
      }
      StreamItem item = item_of(message->payload);
      // A connection that brings a result for no new file and language
      // does not count as progress, so a service that resends one result
      // for ever is given up like one that sends nothing.
      if (item.kind == StreamItem::Kind::Result) seen.emplace(item.result.lang, item.result.rel);
      run.push_back(std::move(item));
      if (run.size() >= k_run_max) writer.push(run);
    }
    if (watch.signal != 0 && ending.end != StreamEnd::Marker) ending = {StreamEnd::Stopped, watch.signal, nullptr};
  } catch (...) {
    ending = {StreamEnd::Stopped, 0, std::current_exception()};
    // The signal, not the failure it caused, is the reason.
    if (watch.signal != 0) ending = {StreamEnd::Stopped, watch.signal, nullptr};
  }
  watch.link = nullptr;
  link.ws.on_wait(nullptr);
  link.acks_may_fail = ending.end != StreamEnd::Marker;
  StreamItem end;
  end.kind = StreamItem::Kind::End;
  end.end = ending.end;
  run.push_back(std::move(end));
  writer.push(run);
  co_return ending;
}

// Sends the acknowledgements in the order of their results, all those due
// in one write, until the reader's ending comes through; answers the end
// marker and closes.
asio::awaitable<void> acknowledge(Link& link, AckQueue& acks) {
  bool failed = false;
  std::vector<std::string> payloads;
  for (;;) {
    const std::vector<Handled> due = co_await acks.take();
    payloads.clear();
    for (const Handled& handled : due) {
      for (const std::uint64_t id : handled.ids) payloads.push_back(proto_tran::ack(id));
    }
    if (!failed) {
      try {
        co_await link.ws.send_all(payloads);
      } catch (const service::ConnectionError&) {
        if (!link.acks_may_fail) throw;
        failed = true;
      }
    }
    const std::optional<StreamEnd> end = due.back().end;
    if (!end) continue;
    if (*end == StreamEnd::Marker) {
      co_await link.ws.send("");
      co_await link.ws.close();
    }
    co_return;
  }
}

asio::awaitable<void> stream(std::string address, const StreamSink& sink, Received& received) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  // Caught only while the stream runs: a signal then ends the stream after
  // the results in hand, and the run records what it wrote.
  asio::signal_set signals(executor, SIGINT, SIGTERM, SIGHUP);
  const std::uint64_t total = sink.total;
  progress::Bar bar(total);
  auto acks = std::make_shared<AckQueue>(executor);
  ResultWriter writer(sink, received, bar, [acks](Handled handled) { acks->add(std::move(handled)); });
  Seen seen;
  Backoff backoff;
  auto watch = std::make_shared<SignalWatch>();
  SignalWatch::start(signals, watch);
  const Unwatch unwatch{*watch};
  for (;;) {
    // A signal between two connections stops the stream before the next.
    if (watch->signal != 0) throw Interrupted(watch->signal);
    std::unique_ptr<service::WsClient> ws = co_await connect(address, *watch);
    const std::size_t seen_before = seen.size();
    Link link{*ws};
    const Ending ending = co_await (read_results(link, writer, *watch, seen) && acknowledge(link, *acks));
    if (ending.error) std::rethrow_exception(ending.error);
    if (ending.end == StreamEnd::Stopped) throw Interrupted(ending.signal);
    if (ending.end == StreamEnd::Marker) {
      bar.end(fmt::format("✅ {} / {}", writer.ok(), total));
      co_return;
    }
    co_await pause(backoff.next(seen.size() > seen_before), *watch);
  }
}

}  // namespace

Interrupted::Interrupted(int signal)
    : std::runtime_error(fmt::format("interrupted by {}", signal == SIGINT    ? "SIGINT"
                                                          : signal == SIGTERM ? "SIGTERM"
                                                                              : "SIGHUP")),
      signal(signal) {}

asio::awaitable<void> recv(std::string base, std::string token, const StreamSink& sink, Received& received) {
  std::string address = stream_address(base, token);
  // The reader and the acknowledgements use one connection: a strand keeps
  // them off two of the runtime's threads at once.
  co_await asio::co_spawn(asio::make_strand(co_await asio::this_coro::executor),
                          stream(std::move(address), sink, received), asio::use_awaitable);
}

}  // namespace yarra
