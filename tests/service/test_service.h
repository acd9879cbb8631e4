#pragma once
// A scripted translation service on 127.0.0.1 for in-process tests: it
// answers the PUT as told, plays a list of stream events across however
// many WebSocket connections the client makes, and records what it got.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/proto_tran/msg.h"
#include "serve/server.h"

namespace yarra::testservice {

struct PutAnswer {
  unsigned status = 200;
  std::string body;
  bool zstd = false;  // send the body zstd-compressed with content-encoding zstd
  std::chrono::milliseconds delay{0};
};

struct Event {
  enum class Kind {
    Result,  // send the payload, then wait for one acknowledgement
    Raw,     // send the payload and go on at once
    Ahead,   // send the payload and go on; its acknowledgement is read at End
    Text,    // a text message
    Ping,
    Drop,   // end the TCP connection without a handshake
    Bytes,  // the payload written on the TCP connection as it is
    Close,  // close handshake without the end marker
    End,    // the end marker; then the acknowledgements still due, the
            // client's end marker and its close
    Hold,   // where a connection begins: its upgrade is left unanswered
            // while the service lives
  };
  Kind kind;
  std::string payload;
};

// A TranResult compressed as `frames` concatenated zstd frames.
Event result(const proto_tran::TranResult& result, int frames = 1);
// The same result sent without waiting for its acknowledgement.
Event ahead(const proto_tran::TranResult& result);
Event raw(std::string payload);
Event bytes(std::string payload);
Event event(Event::Kind kind);

struct Record {
  std::vector<serve::Request> puts;
  std::vector<serve::Request> upgrades;                          // one per WebSocket connection
  std::vector<std::string> tokens;                               // the token of each connection
  std::vector<std::chrono::steady_clock::time_point> connected;  // when each began
  std::vector<std::string> acks;                                 // payloads that answered Result events
  bool end_marker = false;                                       // the client answered End with an empty message
  bool closed = false;                                           // and then closed with the handshake
  std::size_t held = 0;                                          // upgrades left unanswered (Hold)
};

class TestService {
 public:
  explicit TestService(std::string prefix = "/");
  ~TestService();

  std::string base() const;
  std::uint16_t port() const;

  void answer(PutAnswer answer);
  void script(std::vector<Event> events);
  Record record() const;

 private:
  class Script;
  std::shared_ptr<Script> script_;
  std::unique_ptr<serve::Server> server_;
};

}  // namespace yarra::testservice
