#pragma once
// The writing half of the result stream, on a thread of its own: while one
// result goes to disk, the stream reads and decodes the next ones.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/change/change.h"
#include "lib/fsio/beneath.h"
#include "lib/progress/bar.h"
#include "lib/proto_tran/msg.h"
#include "src/recv.h"

namespace yarra {

// Why a connection's run of results ended; passed along behind its last
// acknowledgement.
enum class StreamEnd { Marker, Lost, Stopped };

// One thing the stream received, in the order it came.
struct StreamItem {
  enum class Kind { Result, Skip, End };
  Kind kind = Kind::Result;
  proto_tran::TranResult result;  // Result
  change::u128 hash = 0;          // Result: of its text
  std::string why;                // Skip: logged at error level, not acknowledged
  StreamEnd end = StreamEnd::Marker;
};

// A stretch of handled results: whatever was written of them is on disk
// and told to on_written, so their acknowledgements may leave.
struct Handled {
  std::vector<std::uint64_t> ids;
  std::optional<StreamEnd> end;  // nothing follows it on this connection
};

class ResultWriter {
 public:
  // `handled` is called on the writer's thread, in order.
  ResultWriter(const StreamSink& sink, Received& received, progress::Bar& bar, std::function<void(Handled)> handled);
  ResultWriter(const ResultWriter&) = delete;
  ResultWriter& operator=(const ResultWriter&) = delete;
  // Stops after the result in hand; what still waits is dropped.
  ~ResultWriter();

  // Hands an item over; waits while many are queued.
  void push(StreamItem item);
  // Successful results so far; settled once an end was handled.
  std::uint64_t ok() const { return ok_; }

 private:
  void run();
  void handle(StreamItem& item, Handled& out);
  Written write(const proto_tran::TranResult& result, change::u128 hash);
  void tell_written(std::size_t first);

  const StreamSink& sink_;
  Received& received_;
  progress::Bar& bar_;
  std::function<void(Handled)> handled_;
  std::map<std::string, fsio::Beneath, std::less<>> dirs_;  // by language folder
  std::atomic<std::uint64_t> ok_ = 0;

  std::mutex mutex_;
  std::condition_variable has_items_;
  std::condition_variable has_room_;
  std::deque<StreamItem> queue_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace yarra
