#include "lib/change/cache_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>

#include "lib/change/cache.h"
#include "lib/change/line_reader.h"
#include "lib/codec/utf8.h"
#include "lib/fsio/fsio.h"
#include "lib/fsio/regular.h"
#include "lib/par/task.h"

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

// A batch handed to the pool to parse; `parsing` is empty when the reading
// thread parsed it itself.
struct Flying {
  Batch* batch;
  par::Task<void> parsing;

  Batch* parsed() {
    if (parsing.valid()) parsing.get();
    return batch;
  }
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
  std::deque<Flying> flying;
  bool going = true;
  auto take_front = [&] {
    Batch* batch = flying.front().parsed();
    flying.pop_front();
    out.lines_.insert(out.lines_.end(), batch->parsed.begin(), batch->parsed.end());
    batch->parsed = {};
    going = !batch->stop;
  };
  std::string line;
  bool more = true;
  while (more && going) {
    out.batches_.push_back(std::make_unique<Batch>());
    Batch* batch = out.batches_.back().get();
    while (batch->ends.size() < BATCH_LINES && (more = reader.next(line))) {
      batch->text += line;
      batch->ends.push_back(batch->text.size());
    }
    if (helpers == 0) {
      batch->parse();
      flying.push_back({batch, {}});
    } else {
      flying.push_back({batch, par::spawn([batch] { batch->parse(); })});
    }
    while (going && (flying.size() >= in_flight || (!more && !flying.empty()))) take_front();
  }
  // Batches still on the pool after a stop are dropped or waited for.
  flying.clear();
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
