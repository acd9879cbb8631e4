#pragma once
// The writing half of the result stream, on threads of its own: while
// results go to disk, the stream reads and decodes the next ones.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
  std::string why;                // Skip: logged at error level, not acknowledged
  StreamEnd end = StreamEnd::Marker;
};

// A stretch of handled results: whatever was written of them is on disk
// and told to on_written, so their acknowledgements may leave.
struct Handled {
  std::vector<std::uint64_t> ids;
  std::optional<StreamEnd> end;  // nothing follows it on this connection
};

// Writes on a few threads at once, each path always on the same one, and
// settles the results in the order they came: the lists, logs, bar lines,
// journal and acknowledgements are those of one result after another.
class ResultWriter {
 public:
  // `handled` is called on a writer thread, one call at a time, in order.
  // Six writers by default: new files are created faster by several threads
  // at once (each allocates its inode outside the folder's lock), and once
  // the reader hands results over in runs, three writers were the limit.
  ResultWriter(const StreamSink& sink, Received& received, progress::Bar& bar, std::function<void(Handled)> handled,
               unsigned writers = 6);
  ResultWriter(const ResultWriter&) = delete;
  ResultWriter& operator=(const ResultWriter&) = delete;
  // Stops after the results in hand, which are still recorded and told to
  // on_written; what still waits is dropped.
  ~ResultWriter();

  // Hands items over, in order, and leaves `items` empty; waits while many
  // are queued. One call wakes each writer once at most.
  void push(std::vector<StreamItem>& items);
  // Successful results so far; settled once an end was handled.
  std::uint64_t ok() const { return ok_; }

 private:
  struct Slot {
    StreamItem item;
    bool over_source = false;  // a source of this run: not written
    bool done = false;
    std::optional<Written> written;  // its time set once it is written
    std::exception_ptr error;
  };
  struct Lane {
    std::deque<Slot*> queue;
    std::condition_variable has_items;
    std::map<std::string, fsio::Beneath, std::less<>> dirs;  // by language folder
    std::thread thread;
  };

  void run(Lane& lane);
  void announce(const std::deque<Slot*>& mine);
  void write(Lane& lane, Slot& slot);
  // With `mutex_` held, as it is again on return.
  void settle(std::unique_lock<std::mutex>& lock);
  void record(Slot& slot);
  void flush(bool acknowledge);

  const StreamSink& sink_;
  Received& received_;
  progress::Bar& bar_;
  std::function<void(Handled)> handled_;
  std::atomic<std::uint64_t> ok_ = 0;

  std::mutex mutex_;
  std::condition_variable has_room_;
  std::deque<Slot> slots_;  // from the oldest result not yet settled on
  bool stop_ = false;
  bool settling_ = false;  // one thread settles at a time
  std::vector<std::unique_ptr<Lane>> lanes_;

  // Settled, not yet told to on_written nor handed to `handled`: owned by
  // the thread that settles.
  Handled out_;
  std::size_t first_unjournaled_ = 0;
};

}  // namespace yarra
