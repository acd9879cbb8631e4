#include "src/recv.h"

#include <sys/stat.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>

#include <cerrno>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "lib/change/change.h"
#include "lib/codec/base64.h"
#include "lib/fsio/fsio.h"
#include "lib/ft/lang.h"
#include "lib/loginit/loginit.h"
#include "lib/pbar/pbar.h"
#include "lib/proto_tran/ack.h"
#include "lib/proto_tran/decode.h"
#include "lib/proto_tran/limits.h"
#include "lib/proto_tran/zstd.h"
#include "src/reconnect.h"
#include "src/ws_client.h"

namespace asio = boost::asio;

namespace yarra {
namespace {

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A path that stays below its language directory: relative, not empty,
// no ".." component.
bool stays_inside(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  while (!rel.empty()) {
    const std::size_t slash = rel.find('/');
    if (rel.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return true;
}

Written write_result(const std::string& workdir, std::string_view code, const proto_tran::TranResult& result) {
  if (!stays_inside(result.rel))
    throw std::invalid_argument(fmt::format("refusing to write {:?}: the path leaves the directory {}", result.rel, code));
  if (result.rel.find('\0') != std::string::npos)
    throw std::invalid_argument(fmt::format("refusing to write {:?}: the path holds a NUL byte", result.rel));
  const struct stat st = fsio::write_beneath(fsio::join(workdir, code), result.rel, result.txt);
  Written written;
  written.lang = result.lang;
  written.rel = result.rel;
  written.meta.len_ts = {static_cast<std::uint64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_size)};
  written.meta.hash = change::hash_bytes(result.txt);
  return written;
}

}  // namespace

std::string stream_address(std::string_view base, std::string_view token) {
  std::string address;
  if (base.starts_with("https://")) {
    address = "wss://" + std::string(base.substr(8));
  } else {
    if (base.size() < 7)
      throw std::invalid_argument(fmt::format("service address {:?} is too short to take a scheme from", base));
    if (base.size() > 7 && continuation_byte(base[7]))
      throw std::invalid_argument(fmt::format("service address {:?} has no scheme that ws:// can replace", base));
    address = "ws://" + std::string(base.substr(7));
  }
  return address + "tran-" + codec::base64url_encode(token);
}

namespace {

// A result larger than max_result once decompressed is refused like one
// the service failed, under the path and language its first bytes give.
proto_tran::TranResult decode(std::string_view payload) {
  proto_tran::Bounded plain = proto_tran::decompress_at_most(payload, proto_tran::max_result);
  if (plain.whole) return proto_tran::decode_result(plain.out);
  proto_tran::TranResult result = proto_tran::decode_result_head(plain.out);
  result.err = 1;
  result.txt = fmt::format("refused: the result is larger than {} MiB", proto_tran::max_result >> 20);
  return result;
}

asio::awaitable<std::pair<std::optional<WsMessage>, std::exception_ptr>> read_caught(WsClient& ws) {
  try {
    co_return std::make_pair(co_await ws.read(), std::exception_ptr{});
  } catch (...) {
    co_return std::make_pair(std::optional<WsMessage>{}, std::current_exception());
  }
}

asio::awaitable<void> pause(std::chrono::milliseconds time) {
  if (time.count() == 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

Interrupted::Interrupted(int signal)
    : std::runtime_error(fmt::format("interrupted by {}", signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP")),
      signal(signal) {}

asio::awaitable<void> recv(std::string base, std::string token, const StreamSink& sink, Received& received) {
  using namespace asio::experimental::awaitable_operators;
  const std::string address = stream_address(base, token);
  auto log = loginit::get("yarra::recv");
  // Caught only while the stream runs: a signal then ends the stream after
  // the result in hand, and the run records what it wrote.
  asio::signal_set signals(co_await asio::this_coro::executor, SIGINT, SIGTERM, SIGHUP);
  auto stop = [&](int signal) -> Interrupted {
    // A second signal ends the process at once.
    boost::system::error_code ignored;
    signals.clear(ignored);
    return Interrupted(signal);
  };
  const std::uint64_t total = sink.total;
  pbar::Pbar bar(total);
  std::uint64_t ok = 0;
  // A connection that brings a result for no new file and language does
  // not count as progress, so a service that resends one result for ever
  // is given up like one that sends nothing.
  std::set<std::pair<std::uint32_t, std::string>> seen;
  Backoff backoff;
  for (;;) {
    std::unique_ptr<WsClient> ws = co_await WsClient::connect(address);
    const std::size_t seen_before = seen.size();
    // A read error or an end without the end marker: connect again.
    for (;;) {
      // Waiting for either ends the other; a failed read must not leave the
      // wait on the signal as the only one that can still succeed.
      auto next = co_await (read_caught(*ws) || signals.async_wait(asio::use_awaitable));
      if (next.index() == 1) throw stop(std::get<1>(next));
      auto [message, error] = std::move(std::get<0>(next));
      if (error) std::rethrow_exception(error);
      if (!message) break;
      if (!message->binary) continue;
      if (message->payload.empty()) {
        co_await ws->send("");
        co_await ws->close();
        bar.end(fmt::format("✅ {} / {}", ok, total));
        co_return;
      }
      proto_tran::TranResult result;
      try {
        result = decode(message->payload);
      } catch (const proto_tran::DecodeError& e) {
        SPDLOG_LOGGER_ERROR(log, "{}", e.what());
        continue;
      }
      if (result.lang >= ft::LANG_LI.size()) {
        SPDLOG_LOGGER_ERROR(log, "result {:?} has language index {}, not in the language table", result.rel,
                            result.lang);
        continue;
      }
      const std::string_view code = ft::LANG_LI[result.lang];
      bar.step();
      if (result.err != 0) {
        bar.print(fmt::format("❌ {} → {} : {}", result.rel, code, result.txt));
        SPDLOG_LOGGER_WARN(log, "translating {} into {} failed: {}", result.rel, code, result.txt);
        received.failed.push_back({result.lang, result.rel});
      } else if (sink.is_source && sink.is_source(result.lang, result.rel)) {
        SPDLOG_LOGGER_WARN(log, "not writing {}/{}: it is a source file of this run", code, result.rel);
      } else {
        try {
          received.written.push_back(write_result(sink.workdir, sink.dirs.folder(result.lang), result));
          if (sink.on_written) sink.on_written(received.written.back());
          ++ok;
          bar.note(fmt::format("✅ {} → {}", result.rel, code));
        } catch (const std::invalid_argument& e) {
          // A path no translation of ours can have: nothing to retry.
          SPDLOG_LOGGER_ERROR(log, "{}", e.what());
          bar.print(fmt::format("❌ {} → {} : {}", result.rel, code, e.what()));
        } catch (const std::exception& e) {
          // Its source is sent again next time, and the run fails.
          SPDLOG_LOGGER_ERROR(log, "{}", e.what());
          bar.print(fmt::format("❌ {} → {} : {}", result.rel, code, e.what()));
          received.unwritten.push_back({result.lang, result.rel});
        }
      }
      co_await ws->send(proto_tran::ack(result.id));
      seen.emplace(result.lang, std::move(result.rel));
    }
    co_await pause(backoff.next(seen.size() > seen_before));
  }
}

}  // namespace yarra
