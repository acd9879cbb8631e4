#include "change/cache_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "change/cache.h"
#include "change/line_reader.h"
#include "codec/utf8.h"
#include "fsio/fsio.h"
#include "fsio/regular.h"

namespace yarra::change {
namespace {

constexpr std::size_t BATCH_LINES = 4096;

}  // namespace

std::uint64_t key_hash(std::string_view key) { return XXH3_64bits(key.data(), key.size()); }

struct CacheIndex::Batch {
  std::string text;
  std::vector<std::size_t> ends;
  std::vector<CacheLine> parsed;
  bool stop = false;  // a line that is not UTF-8 ends the reading
  bool ready = false;

  void parse() {
    std::size_t start = 0;
    for (std::size_t end : ends) {
      std::string_view line(text.data() + start, end - start);
      start = end;
      if (!codec::is_utf8(line)) {
        stop = true;
        break;
      }
      if (auto got = parse_line(line)) parsed.push_back({got->first, got->second, key_hash(got->first)});
    }
    ends = {};
  }
};

namespace {

using Batch = CacheIndex::Batch;

// Parses batches on helper threads; the reading thread gets them back in
// the order it handed them in.
class Parsers {
 public:
  explicit Parsers(unsigned threads) {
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
      batch->parse();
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
      batch->parse();
      {
        std::lock_guard lock(mu_);
        batch->ready = true;
      }
      done_cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable todo_cv_;
  std::condition_variable done_cv_;
  std::deque<Batch*> todo_;
  bool closing_ = false;
  std::vector<std::jthread> pool_;  // last: joined before the rest goes
};

}  // namespace

CacheIndex::CacheIndex() = default;
CacheIndex::CacheIndex(CacheIndex&&) noexcept = default;
CacheIndex& CacheIndex::operator=(CacheIndex&&) noexcept = default;
CacheIndex::~CacheIndex() = default;

CacheIndex CacheIndex::read(const std::string& path, unsigned helpers) {
  struct stat st {};
  fsio::Fd fd(fsio::open_regular(AT_FDCWD, path.c_str(), path, &st));
  LineReader reader(fd.get());

  CacheIndex out;
  // Lines are rarely shorter than 32 bytes; room that is never used is
  // never touched.
  out.lines_.reserve(static_cast<std::size_t>(st.st_size) / 32);
  // A few batches per thread in flight bound the work done past a stop.
  const std::size_t in_flight = 2 * std::max(1u, helpers);
  std::deque<Batch*> flying;
  bool going = true;
  auto take_front = [&] {
    Batch* batch = flying.front();
    flying.pop_front();
    out.lines_.insert(out.lines_.end(), batch->parsed.begin(), batch->parsed.end());
    batch->parsed = {};
    going = !batch->stop;
  };
  {
    Parsers parsers(helpers);
    std::string line;
    bool more = true;
    while (more && going) {
      out.batches_.push_back(std::make_unique<Batch>());
      Batch* batch = out.batches_.back().get();
      while (batch->ends.size() < BATCH_LINES && (more = reader.next(line))) {
        batch->text += line;
        batch->ends.push_back(batch->text.size());
      }
      parsers.submit(batch);
      flying.push_back(batch);
      while (going && (flying.size() >= in_flight || (!more && !flying.empty()))) {
        parsers.wait(flying.front());
        take_front();
      }
    }
    // Batches still in the pool must be parsed before they go.
    for (Batch* batch : flying) parsers.wait(batch);
  }
  out.index();
  return out;
}

void CacheIndex::index() {
  std::size_t cap = 16;
  while (cap < lines_.size() * 2) cap *= 2;
  mask_ = cap - 1;
  slots_.assign(cap, NONE);
  for (std::uint32_t at = 0; at < lines_.size(); ++at) {
    const CacheLine& line = lines_[at];
    std::size_t i = line.key_hash & mask_;
    // A key seen on an earlier line keeps that line.
    while (slots_[i] != NONE) {
      const CacheLine& seen = lines_[slots_[i]];
      if (seen.key_hash == line.key_hash && seen.key == line.key) break;
      i = (i + 1) & mask_;
    }
    if (slots_[i] == NONE) slots_[i] = at;
  }
}

std::uint32_t CacheIndex::find(std::string_view key, std::uint64_t hash) const {
  if (slots_.empty()) return NONE;
  for (std::size_t i = hash & mask_; slots_[i] != NONE; i = (i + 1) & mask_) {
    const CacheLine& line = lines_[slots_[i]];
    if (line.key_hash == hash && line.key == key) return slots_[i];
  }
  return NONE;
}

}  // namespace yarra::change
