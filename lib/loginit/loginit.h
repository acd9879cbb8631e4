#pragma once
// The process-wide logging set-up: one stdout sink shared by one logger per
// target, levels from YARRA_LOG (default "warn").
#include <memory>
#include <string>

#include <fmt/core.h>
#include <spdlog/spdlog.h>

namespace yarra::loginit {

// Called once at start-up, before the command line is looked at: reads
// YARRA_LOG (set to "warn" when unset or not UTF-8), warns on standard error
// about invalid directives, and decides colours by whether standard output is
// a terminal (and NO_COLOR is empty). Calling it again re-reads both.
void init();

// The logger of a target such as "yarra::recv", created on first use.
// Log with the SPDLOG_LOGGER_* macros so that lines carry file and line.
std::shared_ptr<spdlog::logger> get(const std::string& target);

// Formats and hands one line to the logger. Out of line, so that a log
// statement compiles only the check of its format string and the packing of
// its arguments, not a copy of the formatter for its argument types.
void write(spdlog::logger& logger, spdlog::source_loc where, spdlog::level::level_enum level, fmt::string_view format,
           fmt::format_args args);

template <typename Logger, typename... Args>
void log(const Logger& logger, spdlog::source_loc where, spdlog::level::level_enum level,
         fmt::format_string<Args...> format, Args&&... args) {
  if (logger->should_log(level)) write(*logger, where, level, format, fmt::make_format_args(args...));
}

}  // namespace yarra::loginit

// The SPDLOG_LOGGER_* statements go through loginit::log; the line keeps
// the file and line of the statement.
#undef SPDLOG_LOGGER_CALL
#define SPDLOG_LOGGER_CALL(logger, level, ...) \
  ::yarra::loginit::log((logger), spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, level, __VA_ARGS__)
