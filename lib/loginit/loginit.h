#pragma once
// The process-wide logging set-up: one stdout sink shared by one logger per
// target, levels from YARRA_LOG (default "warn").
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace yarra::loginit {

// Called once at start-up, before the command line is looked at.
void init();

// The logger of a target such as "yarra::recv", created on first use.
// Log with the SPDLOG_LOGGER_* macros so that lines carry file and line.
std::shared_ptr<spdlog::logger> get(const std::string& target);

}  // namespace yarra::loginit
