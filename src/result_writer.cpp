#include "src/result_writer.h"

#include <pthread.h>

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "lib/fsio/fsio.h"
#include "lib/langs/lang.h"
#include "lib/loginit/loginit.h"

namespace yarra {
namespace {

// Results written before their journal lines go out in one write and their
// acknowledgements leave: small, so that a service with a window of
// unacknowledged results never waits for a long batch.
constexpr std::size_t batch_max = 16;
// Decoded results waiting for the writer, at most.
constexpr std::size_t queue_max = 1024;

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

}  // namespace

ResultWriter::ResultWriter(const StreamSink& sink, Received& received, progress::Bar& bar,
                           std::function<void(Handled)> handled)
    : sink_(sink), received_(received), bar_(bar), handled_(std::move(handled)), thread_([this] { run(); }) {}

ResultWriter::~ResultWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  has_items_.notify_one();
  has_room_.notify_all();
  thread_.join();
}

void ResultWriter::push(StreamItem item) {
  {
    std::unique_lock lock(mutex_);
    has_room_.wait(lock, [this] { return queue_.size() < queue_max || stop_; });
    queue_.push_back(std::move(item));
  }
  has_items_.notify_one();
}

void ResultWriter::run() {
  // Its own name, for profiles and debuggers.
  ::pthread_setname_np(::pthread_self(), "yarra-writer");
  for (;;) {
    std::deque<StreamItem> batch;
    {
      std::unique_lock lock(mutex_);
      has_items_.wait(lock, [this] { return !queue_.empty() || stop_; });
      if (stop_) return;
      while (!queue_.empty() && batch.size() < batch_max) {
        const bool end = queue_.front().kind == StreamItem::Kind::End;
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
        if (end) break;
      }
    }
    has_room_.notify_all();
    Handled out;
    const std::size_t first = received_.written.size();
    for (StreamItem& item : batch) handle(item, out);
    // Journaled before acknowledged: a run killed now still knows the
    // files it wrote.
    tell_written(first);
    handled_(std::move(out));
  }
}

void ResultWriter::handle(StreamItem& item, Handled& out) {
  auto log = loginit::get("yarra::recv");
  if (item.kind == StreamItem::Kind::End) {
    out.end = item.end;
    return;
  }
  if (item.kind == StreamItem::Kind::Skip) {
    SPDLOG_LOGGER_ERROR(log, "{}", item.why);
    return;
  }
  proto_tran::TranResult& result = item.result;
  const std::string_view code = langs::LANG_LI[result.lang];
  bar_.step();
  if (result.err != 0) {
    bar_.print(fmt::format("❌ {} → {} : {}", result.rel, code, result.txt));
    SPDLOG_LOGGER_WARN(log, "translating {} into {} failed: {}", result.rel, code, result.txt);
    received_.failed.push_back({result.lang, std::move(result.rel)});
  } else if (sink_.is_source && sink_.is_source(result.lang, result.rel)) {
    SPDLOG_LOGGER_WARN(log, "not writing {}/{}: it is a source file of this run", code, result.rel);
  } else {
    try {
      received_.written.push_back(write(result, item.hash));
      ++ok_;
      bar_.note(fmt::format("✅ {} → {}", result.rel, code));
    } catch (const std::invalid_argument& e) {
      // A path no translation of ours can have: nothing to retry.
      SPDLOG_LOGGER_ERROR(log, "{}", e.what());
      bar_.print(fmt::format("❌ {} → {} : {}", result.rel, code, e.what()));
    } catch (const std::exception& e) {
      // Its source is sent again next time, and the run fails.
      SPDLOG_LOGGER_ERROR(log, "{}", e.what());
      bar_.print(fmt::format("❌ {} → {} : {}", result.rel, code, e.what()));
      received_.unwritten.push_back({result.lang, result.rel});
    }
  }
  out.ids.push_back(result.id);
}

Written ResultWriter::write(const proto_tran::TranResult& result, change::u128 hash) {
  const std::string_view folder = sink_.dirs.folder(result.lang);
  if (!stays_inside(result.rel))
    throw std::invalid_argument(
        fmt::format("refusing to write {:?}: the path leaves the directory {}", result.rel, folder));
  if (result.rel.find('\0') != std::string::npos)
    throw std::invalid_argument(fmt::format("refusing to write {:?}: the path holds a NUL byte", result.rel));
  auto dir = dirs_.find(folder);
  if (dir == dirs_.end()) dir = dirs_.emplace(folder, fsio::Beneath(fsio::join(sink_.workdir, folder))).first;
  const struct stat st = dir->second.write(result.rel, result.txt);
  Written written;
  written.lang = result.lang;
  written.rel = result.rel;
  written.meta.len_ts = {static_cast<std::uint64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_size)};
  written.meta.hash = hash;
  return written;
}

// A failure here leaves files on disk that the records will not know: they
// count as not written, so that the run fails and sends them again.
void ResultWriter::tell_written(std::size_t first) {
  if (!sink_.on_written || first == received_.written.size()) return;
  try {
    sink_.on_written(std::span<const Written>(received_.written).subspan(first));
  } catch (const std::exception& e) {
    auto log = loginit::get("yarra::recv");
    SPDLOG_LOGGER_ERROR(log, "{}", e.what());
    ok_ -= received_.written.size() - first;
    for (std::size_t i = first; i < received_.written.size(); ++i) {
      const Written& w = received_.written[i];
      bar_.print(fmt::format("❌ {} → {} : {}", w.rel, langs::LANG_LI[w.lang], e.what()));
      received_.unwritten.push_back({w.lang, w.rel});
    }
  }
}

}  // namespace yarra
