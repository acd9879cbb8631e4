#include "src/tran.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/fsio/fsio.h"
#include "lib/langs/lang.h"
#include "lib/loginit/loginit.h"
#include "lib/proto_tran/encode.h"
#include "lib/service/http_request.h"
#include "src/journal.h"
#include "src/path_set.h"
#include "src/plan_report.h"
#include "src/recv.h"
#include "src/scan.h"
#include "src/send_texts.h"

namespace yarra {
namespace {

// The run's records are a few hundred thousand small blocks in a big
// project, and the process ends with the run: handing them back to the
// heap one by one took longer than scanning the project without changes.
void keep_until_exit(Plan plan) {
  static std::mutex mu;
  static auto* kept = new std::vector<std::shared_ptr<Plan>>;  // never destroyed
  std::lock_guard lock(mu);
  kept->push_back(std::make_shared<Plan>(std::move(plan)));
}

void report_adoptions(const Plan& plan) {
  auto log = loginit::get("yarra::scan_tran");
  for (const auto& pair : plan.pairs) {
    for (const auto& adopted : pair.adoptions) {
      SPDLOG_LOGGER_INFO(log, "adopted {}/{} as the translation of {}/{}", plan.dirs.folder(adopted.lang), adopted.rel,
                         plan.dirs.folder(pair.pair.from), adopted.rel);
    }
  }
}

void report_totals(const Plan& plan, const Received& received) {
  auto log = loginit::get("yarra::tran");
  const PlanTotals planned = totals_of(plan);
  SPDLOG_LOGGER_INFO(log, "{} written, {} failed, {} not written, {} deleted, {} adopted, {} hand edits sent",
                     received.written.size(), received.failed.size(), received.unwritten.size(), planned.deleted,
                     planned.adopted, planned.hand_edits);
}

// The claimed sources by language, for the stream to look up.
std::map<std::uint32_t, PathSet> source_sets(const Plan& plan) {
  std::map<std::uint32_t, PathSet> sets;
  for (const auto& [lang, rels] : plan.sources) sets[lang].insert_all(rels);
  return sets;
}

// The request with the texts read as the encoder reaches them. Files left
// out are not expected back, and their records stay as the last run left
// them, so that the next run sends them.
std::string request_body(Plan& plan, const std::string& workdir) {
  EncodedRequest encoded = encode_request(plan.request, std::move(plan.send_li), plan.dirs, workdir);
  plan.request = {};
  if (!encoded.left_out.empty()) {
    for (const LeftOut& file : encoded.left_out) plan.total -= file.to_lang_li.size();
    plan.records.unsend(encoded.left_out);
  }
  return std::move(encoded.body);
}

}  // namespace

boost::asio::awaitable<void> tran(const std::string& workdir, const std::string& api_base) {
  Plan plan = scan(workdir);
  auto log = loginit::get("yarra::tran");
  SPDLOG_LOGGER_DEBUG(log, "scan: {} file groups, {} updates, {} glossaries, {} results expected", plan.send_li.size(),
                      plan.request.update_li.size(), plan.request.term_li.size(), plan.total);
  delete_planned(plan, workdir);
  if (!plan.sends()) {
    if (plan.deletion_count() > 0) report_totals(plan, {});
    keep_until_exit(std::move(plan));
    co_return;
  }
  report_adoptions(plan);

  std::string body = request_body(plan, workdir);
  SPDLOG_LOGGER_DEBUG(log, "request: {} bytes compressed", body.size());
  std::string token = co_await service::put_request(api_base, std::move(body));
  SPDLOG_LOGGER_DEBUG(log, "request accepted");

  const auto sources = source_sets(plan);
  Journal journal(workdir);
  StreamSink sink;
  sink.workdir = workdir;
  sink.total = plan.total;
  sink.dirs = plan.dirs;
  sink.is_source = [&sources](std::uint32_t lang, std::string_view rel) {
    auto it = sources.find(lang);
    return it != sources.end() && it->second.contains(rel);
  };
  // Called by several writers at once: the scan read every record into the
  // map already, so their look-ups only read it.
  sink.on_writing = [&](std::span<const Written> about_li) {
    std::string lines;
    for (const Written& about : about_li) {
      if (const SourceRecord* record = plan.records.src().find(about.rel, about.lang))
        Journal::announce(lines, about, *record);
    }
    journal.append(lines);
  };
  sink.on_written = [&](std::span<const Written> written_li) {
    for (const Written& written : written_li) {
      if (const SourceRecord* record = plan.records.src().find(written.rel, written.lang))
        journal.add(written, *record);
    }
    journal.flush();
  };
  Received received;
  try {
    co_await recv(api_base, std::move(token), sink, received);
  } catch (...) {
    if (plan.records.save_written(received)) journal.remove();
    report_totals(plan, received);
    throw;
  }
  if (plan.records.save(received)) journal.remove();
  report_totals(plan, received);
  const std::size_t unwritten = received.unwritten.size();
  keep_until_exit(std::move(plan));
  if (unwritten > 0) throw std::runtime_error(fmt::format("{} translations could not be written", unwritten));
}

}  // namespace yarra
