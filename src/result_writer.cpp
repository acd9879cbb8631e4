#include "src/result_writer.h"

#include <pthread.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "lib/change/change.h"
#include "lib/fsio/fsio.h"
#include "lib/langs/lang.h"
#include "lib/loginit/loginit.h"

namespace yarra {
namespace {

// Results settled before their journal lines go out in one write and their
// acknowledgements leave, unless nothing else is in hand: small, so that a
// service with a window of unacknowledged results never waits for a long
// batch.
constexpr std::size_t k_batch_max = 16;
// Decoded results waiting for the writers or for those before them, at most.
constexpr std::size_t k_queue_max = 1024;
// Parent directories each writer keeps open per language.
constexpr std::size_t k_kept_dirs = 8;

}  // namespace

ResultWriter::ResultWriter(const StreamSink& sink, Received& received, progress::Bar& bar,
                           std::function<void(Handled)> handled, unsigned writers)
    : sink_(sink), received_(received), bar_(bar), handled_(std::move(handled)) {
  writers = std::max(writers, 1u);
  for (unsigned i = 0; i < writers; ++i) lanes_.push_back(std::make_unique<Lane>());
  // Threads of their own rather than the worker pool's: each blocks on its
  // queue for the whole stream, which would hold workers the short jobs need.
  for (auto& lane : lanes_) lane->thread = std::thread([this, &lane = *lane] { run(lane); });
}

ResultWriter::~ResultWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  for (auto& lane : lanes_) lane->has_items.notify_all();
  has_room_.notify_all();
  for (auto& lane : lanes_) lane->thread.join();
  // What the writers finished is on disk, also past a result that was
  // dropped: record and journal all of it, so that the next run does not
  // take it for hand edits. No acknowledgement leaves any more.
  for (Slot& slot : slots_) {
    if (slot.done) record(slot);
  }
  flush(false);
}

void ResultWriter::push(std::vector<StreamItem>& items) {
  std::vector<std::pair<Slot, std::size_t>> slots;  // and the writer of each
  slots.reserve(items.size());
  for (StreamItem& item : items) {
    Slot slot;
    slot.item = std::move(item);
    const proto_tran::TranResult& result = slot.item.result;
    if (slot.item.kind == StreamItem::Kind::Result && result.err == 0)
      slot.over_source = sink_.is_source && sink_.is_source(result.lang, result.rel);
    // The same path always goes to the same writer, so that its writes keep
    // their order.
    const std::size_t at = slot.item.kind == StreamItem::Kind::Result
                               ? (std::hash<std::string_view>{}(result.rel) + result.lang) % lanes_.size()
                               : 0;
    slots.emplace_back(std::move(slot), at);
  }
  items.clear();
  std::vector<bool> given(lanes_.size());
  {
    std::unique_lock lock(mutex_);
    has_room_.wait(lock, [this] { return slots_.size() < k_queue_max || stop_; });
    for (auto& [slot, at] : slots) {
      slots_.push_back(std::move(slot));
      lanes_[at]->queue.push_back(&slots_.back());
      given[at] = true;
    }
  }
  for (std::size_t at = 0; at < lanes_.size(); ++at) {
    if (given[at]) lanes_[at]->has_items.notify_one();
  }
}

void ResultWriter::run(Lane& lane) {
  // Its own name, for profiles and debuggers.
  ::pthread_setname_np(::pthread_self(), "yarra-writer");
  std::deque<Slot*> mine;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      lane.has_items.wait(lock, [&] { return !lane.queue.empty() || stop_; });
      if (stop_) return;
      // Everything queued for this writer at once: while the reader is
      // ahead, one wait and one lock serve many results.
      mine.swap(lane.queue);
    }
    announce(mine);
    while (!mine.empty()) {
      Slot& slot = *mine.front();
      mine.pop_front();
      write(lane, slot);
      std::unique_lock lock(mutex_);
      slot.done = true;
      if (stop_) return;
      settle(lock);
    }
  }
}

// The journal learns what each file is about to hold before it is written,
// in one append for everything this writer took at once: a run killed
// between a write and its journal line still knows the file as its own.
void ResultWriter::announce(const std::deque<Slot*>& mine) {
  std::vector<Written> about;
  for (Slot* slot : mine) {
    const proto_tran::TranResult& result = slot->item.result;
    if (slot->item.kind != StreamItem::Kind::Result || result.err != 0 || slot->over_source) continue;
    Written written;
    written.lang = result.lang;
    written.rel = result.rel;
    written.meta.len_ts.len = result.txt.size();
    // Hashed here rather than as it is decoded: the reader is the one
    // thread every result passes through.
    written.meta.hash = change::hash_bytes(result.txt);
    if (sink_.on_writing) about.push_back(written);
    slot->written = std::move(written);
  }
  if (about.empty()) return;
  try {
    sink_.on_writing(about);
  } catch (...) {
    // Not written: a file the journal could not announce would be taken
    // for a hand edit after a kill.
    for (Slot* slot : mine) {
      if (!slot->written) continue;
      slot->written.reset();
      slot->error = std::current_exception();
    }
  }
}

void ResultWriter::write(Lane& lane, Slot& slot) {
  if (!slot.written) return;
  const proto_tran::TranResult& result = slot.item.result;
  try {
    const std::string_view folder = sink_.dirs.folder(result.lang);
    auto dir = lane.dirs.find(folder);
    if (dir == lane.dirs.end()) {
      const std::size_t kept = (k_kept_dirs + lanes_.size() - 1) / lanes_.size();
      dir = lane.dirs.emplace(folder, fsio::Beneath(fsio::join(sink_.workdir, folder), true, kept)).first;
    }
    const struct stat st = dir->second.write(result.rel, result.txt);
    slot.written->meta.len_ts = {static_cast<std::uint64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_size)};
  } catch (...) {
    slot.written.reset();
    slot.error = std::current_exception();
  }
}

// Whichever writer finishes a result settles every finished one at the
// front, in order; the others go back to writing meanwhile.
void ResultWriter::settle(std::unique_lock<std::mutex>& lock) {
  if (settling_) return;
  settling_ = true;
  for (;;) {
    std::vector<Slot> ready;
    while (!slots_.empty() && slots_.front().done) {
      ready.push_back(std::move(slots_.front()));
      slots_.pop_front();
    }
    if (ready.empty()) break;
    const bool idle = slots_.empty();
    lock.unlock();
    has_room_.notify_all();
    for (Slot& slot : ready) record(slot);
    if (idle || out_.end || out_.ids.size() >= k_batch_max) flush(true);
    lock.lock();
  }
  settling_ = false;
}

void ResultWriter::record(Slot& slot) {
  auto log = loginit::get("yarra::recv");
  StreamItem& item = slot.item;
  if (item.kind == StreamItem::Kind::End) {
    out_.end = item.end;
    return;
  }
  if (item.kind == StreamItem::Kind::Skip) {
    SPDLOG_LOGGER_ERROR(log, "{}", item.why);
    return;
  }
  proto_tran::TranResult& result = item.result;
  const std::string_view code = langs::k_lang_li[result.lang];
  bar_.step();
  if (result.err != 0) {
    bar_.print(fmt::format("❌ {} → {} : {}", result.rel, code, result.txt));
    SPDLOG_LOGGER_WARN(log, "translating {} into {} failed: {}", result.rel, code, result.txt);
    received_.failed.push_back({result.lang, std::move(result.rel)});
  } else if (slot.over_source) {
    SPDLOG_LOGGER_WARN(log, "not writing {}/{}: it is a source file of this run", code, result.rel);
  } else if (slot.written) {
    received_.written.push_back(std::move(*slot.written));
    ++ok_;
    bar_.note(fmt::format("✅ {} → {}", result.rel, code));
  } else {
    try {
      std::rethrow_exception(slot.error);
    } catch (const std::exception& e) {
      SPDLOG_LOGGER_ERROR(log, "{}", e.what());
      bar_.print(fmt::format("❌ {} → {} : {}", result.rel, code, e.what()));
      // A path no translation of ours can have is not sent again; any
      // other failure sends its source again next time, and the run fails.
      const auto* system = dynamic_cast<const std::system_error*>(&e);
      if (system == nullptr || system->code() != std::errc::invalid_argument)
        received_.unwritten.push_back({result.lang, result.rel});
    }
  }
  out_.ids.push_back(result.id);
}

// Journaled before acknowledged: a run killed now still knows the files it
// wrote. A failure to journal leaves files on disk that the records will
// not know: they count as not written, so that the run fails and sends
// them again.
void ResultWriter::flush(bool acknowledge) {
  const std::size_t first = std::exchange(first_unjournaled_, received_.written.size());
  if (sink_.on_written && first < received_.written.size()) {
    try {
      sink_.on_written(std::span<const Written>(received_.written).subspan(first));
    } catch (const std::exception& e) {
      auto log = loginit::get("yarra::recv");
      SPDLOG_LOGGER_ERROR(log, "{}", e.what());
      ok_ -= received_.written.size() - first;
      for (std::size_t i = first; i < received_.written.size(); ++i) {
        const Written& w = received_.written[i];
        bar_.print(fmt::format("❌ {} → {} : {}", w.rel, langs::k_lang_li[w.lang], e.what()));
        received_.unwritten.push_back({w.lang, w.rel});
      }
    }
  }
  Handled out = std::exchange(out_, {});
  if (acknowledge && (!out.ids.empty() || out.end)) handled_(std::move(out));
}

}  // namespace yarra
