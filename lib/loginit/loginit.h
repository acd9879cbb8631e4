#pragma once
// The process-wide logging set-up: one stdout sink shared by one logger per
// target, levels from YARRA_LOG (default "warn").
#include <memory>
#include <string>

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

}  // namespace yarra::loginit
