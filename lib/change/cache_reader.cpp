#include "change/cache_reader.h"

#include <fcntl.h>
#include <unistd.h>
#include <utf8.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "change/cache.h"
#include "change/line_reader.h"

namespace yarra::change {
namespace {

// utfcpp's check costs a few nanoseconds per byte; cache lines are nearly
// all ASCII, which takes a word at a time.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i == s.size() || utf8::is_valid(s.begin() + static_cast<std::ptrdiff_t>(i), s.end());
}

constexpr std::size_t BATCH_LINES = 4096;
constexpr std::size_t INVALID = WorkMap::NONE - 1;  // ends the reading

// Lines read in a row, and what parsing made of them.
struct Batch {
  std::string text;
  std::vector<std::size_t> ends;
  std::vector<std::size_t> slot;  // WorkMap slot, NONE to skip, INVALID to stop
  std::vector<Meta> meta;
  bool ready = false;

  void parse(const WorkMap& work) {
    slot.assign(ends.size(), WorkMap::NONE);
    meta.resize(ends.size());
    std::size_t start = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
      std::string_view line(text.data() + start, ends[i] - start);
      start = ends[i];
      if (!valid_utf8(line)) {
        slot[i] = INVALID;
        break;
      }
      auto parsed = parse_line(line);
      if (!parsed) continue;
      slot[i] = work.find(parsed->first);
      meta[i] = parsed->second;
    }
  }
};

// Parses batches on helper threads; the reading thread gets them back in
// the order it handed them in.
class Parsers {
 public:
  Parsers(const WorkMap& work, unsigned threads) : work_(work) {
    for (unsigned t = 0; t < threads; ++t) pool_.emplace_back([this] { run(); });
  }
  ~Parsers() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    todo_cv_.notify_all();
  }

  void submit(Batch* batch) {
    if (pool_.empty()) {
      batch->parse(work_);
      batch->ready = true;
      return;
    }
    {
      std::lock_guard lock(mu_);
      todo_.push_back(batch);
    }
    todo_cv_.notify_one();
  }

  void wait(Batch* batch) {
    std::unique_lock lock(mu_);
    done_cv_.wait(lock, [&] { return batch->ready; });
  }

 private:
  void run() {
    for (;;) {
      Batch* batch;
      {
        std::unique_lock lock(mu_);
        todo_cv_.wait(lock, [&] { return closing_ || !todo_.empty(); });
        if (todo_.empty()) return;
        batch = todo_.front();
        todo_.pop_front();
      }
      batch->parse(work_);
      {
        std::lock_guard lock(mu_);
        batch->ready = true;
      }
      done_cv_.notify_all();
    }
  }

  const WorkMap& work_;
  std::mutex mu_;
  std::condition_variable todo_cv_;
  std::condition_variable done_cv_;
  std::deque<Batch*> todo_;
  bool closing_ = false;
  std::vector<std::jthread> pool_;  // last: joined before the rest goes
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Takes the parsed lines of `batch` out of `work`; false once a line ended
// the reading.
bool consume(const Batch& batch, WorkMap& work, Diff& out, std::vector<Pending>& pending) {
  for (std::size_t i = 0; i < batch.slot.size(); ++i) {
    std::size_t slot = batch.slot[i];
    if (slot == INVALID) return false;
    if (slot == WorkMap::NONE || !work.take(slot)) continue;
    const LenTs& now = work.len_ts(slot);
    if (now != batch.meta[i].len_ts) pending.push_back({out.unchanged.size(), now});
    out.unchanged.emplace_back(work.key(slot), batch.meta[i]);
  }
  return true;
}

}  // namespace

void read_cache(const std::string& path, WorkMap& work, Diff& out, std::vector<Pending>& pending, unsigned threads) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
  LineReader reader(fd.get());

  // A few batches per thread in flight bound the memory used.
  const std::size_t in_flight = 2 * std::max(1u, threads);
  std::deque<std::unique_ptr<Batch>> batches;
  bool going = true;
  {
    Parsers parsers(work, threads);
    std::string line;
    bool more = true;
    while (more && going) {
      auto batch = std::make_unique<Batch>();
      while (batch->ends.size() < BATCH_LINES && (more = reader.next(line))) {
        batch->text += line;
        batch->ends.push_back(batch->text.size());
      }
      parsers.submit(batch.get());
      batches.push_back(std::move(batch));
      while (going && (batches.size() >= in_flight || (!more && !batches.empty()))) {
        parsers.wait(batches.front().get());
        going = consume(*batches.front(), work, out, pending);
        batches.pop_front();
      }
    }
    // Batches still in the pool must be parsed before they go.
    for (auto& batch : batches) parsers.wait(batch.get());
  }
}

}  // namespace yarra::change
