#include "serve/translator.h"

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "lib/codec/base64.h"
#include "lib/langs/from_to.h"
#include "lib/langs/lang.h"
#include "lib/par/memory.h"
#include "lib/par/par.h"
#include "lib/proto_tran/service.h"
#include "lib/txtkey/txt_key.h"
#include "serve/learn.h"
#include "serve/log.h"
#include "serve/request_body.h"
#include "serve/translate_file.h"

namespace yarra::serve {
namespace {

// The glossary pairs that apply from `from` into `to`: the common section
// of the source language's glossary, then its section for the target.
Terms terms_for(const std::vector<proto_tran::Term>& term_li, std::uint32_t from, std::uint32_t to) {
  Terms terms;
  for (const auto& term : term_li) {
    if (term.lang != from) continue;
    for (std::size_t i = 0; i < term.key_li.size() && i < term.val_li.size(); ++i) {
      terms.emplace_back(term.key_li[i], term.val_li[i]);
    }
    for (const auto& dict : term.dict_li) {
      if (dict.lang != to) continue;
      for (std::size_t i = 0; i < dict.key_li.size() && i < dict.val_li.size(); ++i) {
        terms.emplace_back(dict.key_li[i], dict.val_li[i]);
      }
    }
  }
  // Longer terms first, so that a term inside a longer one does not win.
  std::stable_sort(terms.begin(), terms.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return terms;
}

// One small frame per result: the fastest level and no worker threads, since
// a stream carries thousands of them. On pages of text level 1 comes within
// a percent of level 3's size in three quarters of the time.
std::string compress_result(const proto_tran::TranResult& result) {
  const std::string bytes = proto_tran::encode(result);
  // A context costs more to build than a small result to compress.
  thread_local std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!cctx) throw std::runtime_error("cannot create a zstd compression context");
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t n = ZSTD_compressCCtx(cctx.get(), out.data(), out.size(), bytes.data(), bytes.size(), 1);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

constexpr int k_worker_nice = 5;

// A request's files are checked and decoded on the worker threads: for a
// first run of 110k files, about 0.7 s after decompression on one thread,
// 0.12-0.17 s on the pool of a loaded 15-core machine.
void run_on_workers(std::size_t n, std::size_t size, const std::function<void(std::size_t, std::size_t)>& piece) {
  par::parallel_for(n, 0, size, piece);
}

std::string credentials_of(const Request& request) {
  auto value = request.header("authorization");
  if (!value || !value->starts_with("Basic ")) return {};
  std::string_view encoded = std::string_view(*value).substr(6);
  while (!encoded.empty() && encoded.back() == '=') encoded.remove_suffix(1);
  std::string b64(encoded);
  for (char& c : b64) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  auto decoded = codec::base64url_decode(b64);
  return decoded ? *decoded : std::string();
}

}  // namespace

struct Translator::Job {
  // One source file, translated into every target language of its group.
  struct Task {
    std::size_t li = 0;
    std::size_t file = 0;
  };
  // A result as it goes on the wire.
  struct Payload {
    std::uint64_t id = 0;
    std::string bytes;
  };

  std::string token;
  // The decompressed request, which the files view; freed with them once
  // every task is done.
  std::string body;
  proto_tran::TranView tran;
  std::vector<Task> tasks;
  std::vector<std::vector<std::uint32_t>> targets;  // per group of tran.tran_li
  std::size_t results = 0;
  std::map<std::pair<std::uint32_t, std::uint32_t>, Terms> terms;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> next_id = 1;

  std::mutex mutex;
  std::chrono::steady_clock::time_point touched = started;  // the last result done or sent
  std::deque<Payload> ready;                                // done, not yet sent
  std::deque<Payload> unacked;                              // sent, in the order sent
  std::size_t remaining = 0;                                // tasks not yet done
  std::size_t acked = 0;
  std::size_t segments = 0, human = 0, machine = 0, calls = 0, failed = 0;
};

Translator::Translator(Log log, TranslatorOptions options)
    : log_(std::move(log)),
      options_(std::move(options)),
      workers_(options_.workers ? options_.workers : std::max(1u, std::thread::hardware_concurrency())) {}

Translator::~Translator() {
  workers_.stop();
  workers_.join();
}

bool Translator::authorized(const Request& request) const {
  return options_.credentials.empty() || credentials_of(request) == options_.credentials;
}

void Translator::refused(const std::string& method, const std::string& target, unsigned status) {
  SERVE_LOG(log_, "{} {}: refused with {}", method, target,
            status == 401 ? "401: no valid credentials"
                          : fmt::format("{}: larger than {} bytes", status, options_.max_request));
}

std::size_t Translator::open_jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

boost::asio::awaitable<Answer> Translator::tran(Request request) {
  auto job = std::make_shared<Job>();
  try {
    job->body = decompress_bounded(request.body, options_.max_decompressed);
    job->tran = proto_tran::decode_tran_view(job->body, run_on_workers);
  } catch (const TooLarge& e) {
    SERVE_LOG(log_, "{} {}: refused: {}", request.method, request.target, e.what());
    co_return Answer{413, e.what(), {}};
  } catch (const std::exception& e) {
    SERVE_LOG(log_, "{} {}: refused: {}", request.method, request.target, e.what());
    co_return Answer{400, e.what(), {}};
  }
  request.body.clear();
  proto_tran::TranView& tran = job->tran;

  std::size_t files = 0;
  for (std::size_t li = 0; li < tran.tran_li.size(); ++li) {
    const auto& group = tran.tran_li[li];
    if (group.from >= langs::k_lang_li.size()) {
      job->targets.emplace_back();
      continue;
    }
    const std::vector<proto_tran::RelTxtView>& group_files = group.rel_txt_li;
    files += group_files.size();
    std::vector<std::uint32_t>& targets = job->targets.emplace_back();
    for (std::uint32_t to : langs::FromTo{group.from, group.to_li}.to_lang_li()) {
      if (to >= langs::k_lang_li.size()) continue;
      job->terms.emplace(std::pair{group.from, to}, terms_for(tran.term_li, group.from, to));
      targets.push_back(to);
    }
    if (!targets.empty()) {
      for (std::size_t file = 0; file < group_files.size(); ++file) job->tasks.push_back({li, file});
      job->results += targets.size() * group_files.size();
    }
    if (options_.memory) {
      try {
        std::vector<std::string> keys;
        keys.reserve(group_files.size());
        for (const auto& file : group_files) keys.push_back(txtkey::txt_key(file.txt));
        TextPairs sources;
        for (std::size_t i = 0; i < keys.size(); ++i) sources.emplace_back(keys[i], group_files[i].txt);
        options_.memory->put_sources(langs::k_lang_li[group.from], sources);
      } catch (const std::exception& e) {
        SERVE_LOG(log_, "translation memory: {}", e.what());
      }
    }
  }
  std::size_t edits = 0;
  Learned learned;
  for (const auto& update : tran.update_li) {
    edits += update.lang_txt_li.size();
    if (!options_.memory) continue;
    try {
      Learned one = learn(update, *options_.memory, options_.segments);
      learned.segments += one.segments;
      learned.documents += one.documents;
      learned.unknown += one.unknown;
    } catch (const std::exception& e) {
      learned.unknown += update.lang_txt_li.size();
      SERVE_LOG(log_, "hand edit not learned: {}", e.what());
    }
  }
  tran.update_li.clear();
  job->remaining = job->tasks.size();

  {
    std::lock_guard lock(mutex_);
    drop_abandoned();
    job->token = fmt::format("job-{}", next_token_++);
    SERVE_LOG(log_,
              "{} {}: {} files, {} results, {} hand edits ({} segments, {} documents learned, {} unknown), {} "
              "glossaries -> {}",
              request.method, request.target, files, job->results, edits, learned.segments, learned.documents,
              learned.unknown, tran.term_li.size(), job->token);
    jobs_.emplace(job->token, job);
  }
  for (std::size_t task = 0; task < job->tasks.size(); ++task) {
    boost::asio::post(workers_, [this, job, task] { run(job, task); });
  }
  co_return Answer{200, job->token, {}};
}

void Translator::drop_abandoned() {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(jobs_, [&](const auto& entry) {
    std::lock_guard lock(entry.second->mutex);
    const bool abandoned = entry.second->remaining == 0 && now - entry.second->touched > options_.abandoned_after;
    if (abandoned) SERVE_LOG(log_, "job {} dropped: its client did not come back for its results", entry.first);
    return abandoned;
  });
}

void Translator::run(const std::shared_ptr<Job>& job, std::size_t index) {
  // Translating yields to the threads that stream results and answer
  // requests, and to a client on the same machine that writes the results:
  // a busy pool must not hold back what it has already made.
  thread_local const bool lowered = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), k_worker_nice) == 0;
  (void)lowered;
  const Job::Task& task = job->tasks[index];
  const auto& group = job->tran.tran_li[task.li];
  const proto_tran::RelTxtView& file = group.rel_txt_li[task.file];
  const std::string from(langs::k_lang_li[group.from]);
  SourceFile source(file.rel, file.txt, options_.segments);
  Warn warn = [this](const std::string& line) { SERVE_LOG(log_, "{}", line); };
  std::vector<Job::Payload> done;
  std::size_t segments = 0, human = 0, machine = 0, calls = 0, failed = 0;
  for (std::uint32_t lang : job->targets[task.li]) {
    const std::string to(langs::k_lang_li[lang]);
    FileTask file_task{file.rel, file.txt, from, to, &job->terms.at({group.from, lang}), {}};
    FileOutcome outcome =
        translate_file(file_task, source, options_.backends.for_lang(to), options_.memory.get(), warn);
    if (outcome.failed) SERVE_LOG(log_, "{} -> {}: failed: {}", file.rel, to, outcome.txt);
    segments += outcome.segments;
    human += outcome.human_hits;
    machine += outcome.machine_hits;
    calls += outcome.backend_calls;
    failed += outcome.failed ? 1 : 0;

    proto_tran::TranResult result;
    result.id = job->next_id++;
    result.err = outcome.failed ? 1 : 0;
    result.rel = file.rel;
    result.lang = lang;
    result.txt = std::move(outcome.txt);
    // Compressed here, on the worker, so that the stream only sends.
    done.push_back({result.id, compress_result(result)});
  }

  std::lock_guard lock(job->mutex);
  job->touched = std::chrono::steady_clock::now();
  for (Job::Payload& payload : done) job->ready.push_back(std::move(payload));
  job->segments += segments;
  job->human += human;
  job->machine += machine;
  job->calls += calls;
  job->failed += failed;
  if (--job->remaining == 0) {
    job->tran = {};
    job->body = {};
    job->terms.clear();
    // Beside the job's end, this tells whether the translating or the client's taking of results took longer.
    const double seconds = std::chrono::duration<double>(job->touched - job->started).count();
    SERVE_LOG(log_, "job {} translated: {} results in {:.2f} s, {} acknowledged by then", job->token, job->results,
              seconds, job->acked);
  }
}

boost::asio::awaitable<void> Translator::stream(std::string token, Socket& socket) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(token);
    if (it != jobs_.end()) job = it->second;
  }
  if (job) {
    {
      // A reconnection starts again from what the client has not acknowledged.
      std::lock_guard lock(job->mutex);
      while (!job->unacked.empty()) {
        job->ready.push_front(std::move(job->unacked.back()));
        job->unacked.pop_back();
      }
    }
    boost::asio::steady_timer idle(co_await boost::asio::this_coro::executor);
    for (;;) {
      std::string payload;
      bool waiting_for_ack = false;
      {
        std::lock_guard lock(job->mutex);
        if (job->acked == job->results) break;
        if (!job->ready.empty() && job->unacked.size() < std::max<std::size_t>(options_.window, 1)) {
          payload = job->ready.front().bytes;
          job->touched = std::chrono::steady_clock::now();
          job->unacked.push_back(std::move(job->ready.front()));
          job->ready.pop_front();
        } else {
          waiting_for_ack = !job->unacked.empty();
        }
      }
      if (!payload.empty()) {
        co_await socket.send(std::move(payload));
        continue;
      }
      if (!waiting_for_ack) {
        idle.expires_after(std::chrono::milliseconds(2));
        co_await idle.async_wait(boost::asio::use_awaitable);
        continue;
      }
      auto ack = co_await socket.recv();
      if (!ack) co_return;  // the client went away; it resumes on reconnection
      std::uint64_t id = 0;
      try {
        id = proto_tran::ack_id(*ack);
      } catch (const std::exception&) {
        continue;
      }
      std::lock_guard lock(job->mutex);
      for (auto it = job->unacked.begin(); it != job->unacked.end(); ++it) {
        if (it->id != id) continue;
        job->unacked.erase(it);
        ++job->acked;
        break;
      }
    }
    bool finished = false;
    {
      std::lock_guard lock(mutex_);
      finished = jobs_.erase(token) > 0;
    }
    if (finished) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - job->started).count();
      SERVE_LOG(
          log_,
          "job {} done: {} results, {} failed, {} segments, memory {} human / {} machine, {} backend calls, {:.2f} s",
          token, job->results, job->failed, job->segments, job->human, job->machine, job->calls, seconds);
      job.reset();
      // Give a finished job's pages back, so the service stays small between jobs.
      par::give_back_memory();
    }
  }
  // An unknown or finished job gets an empty stream, so the client ends.
  co_await socket.send("");
  auto reply = co_await socket.recv();
  if (reply && reply->empty()) co_await socket.recv();  // the client's close
}

}  // namespace yarra::serve
