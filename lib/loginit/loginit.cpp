/*
 * Keeps one registry of loggers, each under its target name and all writing to the same stdout
 * sink. init() reads the environment, then replaces the sink's format and the filter and updates
 * the loggers that exist already; get() creates others at the level the current filter gives them.
 * Loggers taken before the first init() write plain lines at the warn level.
 */
#include "lib/loginit/loginit.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>

#include <spdlog/sinks/stdout_sinks.h>
#include <utf8.h>

#include "lib/loginit/filter.h"
#include "lib/loginit/line_format.h"

namespace yarra::loginit {
namespace {

constexpr const char* filter_var = "YARRA_LOG";

bool colour_wanted() {
  const char* no_colour = std::getenv("NO_COLOR");
  return ::isatty(STDOUT_FILENO) == 1 && (no_colour == nullptr || *no_colour == '\0');
}

// One sink for every logger, so that lines of all targets share its lock and
// never interleave.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::stdout_sink_mt> sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  Filter filter = Filter::parse("warn", nullptr);
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> logger_li;

  Registry() { sink->set_formatter(line_format(false)); }
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives loggers used from static destructors
  return *r;
}

std::string filter_text() {
  const char* value = std::getenv(filter_var);
  if (value != nullptr) {
    std::string_view text(value);
    if (utf8::is_valid(text.begin(), text.end())) return std::string(text);
  }
  ::setenv(filter_var, "warn", 1);
  return "warn";
}

}  // namespace

void init() {
  std::vector<std::string> bad_li;
  Filter filter = Filter::parse(filter_text(), &bad_li);
  for (const std::string& bad : bad_li) {
    std::fprintf(stderr, "warning: ignoring invalid %s directive \"%s\"\n", filter_var, bad.c_str());
  }

  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    r.sink->set_formatter(line_format(colour_wanted()));
    r.filter = std::move(filter);
    // Loggers already handed out are shared with their holders, so changing the level here reaches
    // them too.
    for (auto& [target, logger] : r.logger_li) logger->set_level(r.filter.level_of(target));
  }
  // Must stay outside the locked block: get() takes the same mutex, which is not recursive, and
  // would deadlock.
  spdlog::set_default_logger(get("yarra"));
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  Registry& r = registry();
  // Lookup and insertion happen under one lock, so two threads asking for a new target get the
  // same logger.
  std::lock_guard lock(r.mutex);
  auto it = r.logger_li.find(target);
  if (it != r.logger_li.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(target, r.sink);
  logger->set_level(r.filter.level_of(target));
  r.logger_li.emplace(target, logger);
  return logger;
}

void write(spdlog::logger& logger, spdlog::source_loc where, spdlog::level::level_enum level, fmt::string_view format,
           fmt::format_args args) {
  fmt::memory_buffer line;
  fmt::vformat_to(std::back_inserter(line), format, args);
  // The text goes in as a finished string, so braces that came from an argument are not formatted
  // a second time.
  logger.log(where, level, spdlog::string_view_t(line.data(), line.size()));
}

}  // namespace yarra::loginit
