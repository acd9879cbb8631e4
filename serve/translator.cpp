#include "serve/translator.h"

#include <fmt/format.h>
#include <zstd.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "ft/from_to.h"
#include "ft/lang.h"
#include "proto_tran/service.h"
#include "proto_tran/zstd.h"
#include "serve/pseudo.h"

namespace yarra::serve {
namespace {

// The glossary pairs that apply from `from` into `to`: the common section
// of the source language's glossary, then its section for the target.
Terms terms_for(const proto_tran::Tran& tran, std::uint32_t from, std::uint32_t to) {
  Terms terms;
  for (const auto& term : tran.term_li) {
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

// One small frame per result: a fast level and no worker threads, since a
// stream carries thousands of them.
std::string compress_result(const proto_tran::TranResult& result) {
  const std::string bytes = proto_tran::encode(result);
  // A context costs more to build than a small result to compress.
  thread_local std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!cctx) throw std::runtime_error("cannot create a zstd compression context");
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t n = ZSTD_compressCCtx(cctx.get(), out.data(), out.size(), bytes.data(), bytes.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

}  // namespace

Translator::Translator(Log log) : log_(std::move(log)) {}

boost::asio::awaitable<Answer> Translator::tran(Request request) {
  proto_tran::Tran tran;
  try {
    tran = proto_tran::decode_tran(proto_tran::decompress(request.body));
  } catch (const std::exception& e) {
    log_(fmt::format("{} {}: refused: {}", request.method, request.target, e.what()));
    co_return Answer{400, e.what(), {}};
  }

  Job job;
  std::size_t files = 0;
  for (const auto& li : tran.tran_li) {
    ft::FromTo ft{li.from, li.to_li};
    const auto targets = ft.to_lang_li();
    files += li.rel_txt_li.size();
    for (std::uint32_t to : targets) {
      if (to >= ft::LANG_LI.size()) continue;
      const Terms terms = terms_for(tran, li.from, to);
      const std::string_view code = ft::LANG_LI[to];
      for (const auto& file : li.rel_txt_li) {
        proto_tran::TranResult result;
        result.rel = file.rel;
        result.lang = to;
        result.txt = file.rel.ends_with(".yml") ? pseudo_yml(file.txt, code, terms) : pseudo_md(file.txt, code, terms);
        job.results.push_back(std::move(result));
      }
    }
  }
  std::size_t edits = 0;
  for (const auto& update : tran.update_li) edits += update.lang_txt_li.size();

  std::string token;
  {
    std::lock_guard lock(mutex_);
    for (auto& result : job.results) result.id = next_id_++;
    token = fmt::format("job-{}", next_token_++);
    log_(fmt::format("{} {}: {} files, {} results, {} hand edits, {} glossaries -> {}", request.method,
                     request.target, files, job.results.size(), edits, tran.term_li.size(), token));
    jobs_.emplace(token, std::move(job));
  }
  co_return Answer{200, token, {}};
}

boost::asio::awaitable<void> Translator::stream(std::string token, Socket& socket) {
  for (;;) {
    std::string payload;
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      auto it = jobs_.find(token);
      // An unknown or finished job gets an empty stream, so the client ends.
      if (it == jobs_.end() || it->second.acked == it->second.results.size()) {
        if (it != jobs_.end()) {
          log_(fmt::format("stream {}: {} results sent", token, it->second.results.size()));
          jobs_.erase(it);
        }
        break;
      }
      const auto& result = it->second.results[it->second.acked];
      id = result.id;
      payload = compress_result(result);
    }
    co_await socket.send(std::move(payload));
    auto ack = co_await socket.recv();
    if (!ack) co_return;  // the client went away; it resumes on reconnection
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(token);
    if (it != jobs_.end() && proto_tran::ack_id(*ack) == id) ++it->second.acked;
  }
  co_await socket.send("");
  auto reply = co_await socket.recv();
  if (reply && reply->empty()) co_await socket.recv();  // the client's close
}

}  // namespace yarra::serve
