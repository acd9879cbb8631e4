#pragma once
// The log line: " LEVEL target: file:line: message", level coloured and
// target, file and line dimmed when `colour` is on.
#include <memory>

#include <spdlog/formatter.h>

namespace yarra::loginit {

std::unique_ptr<spdlog::formatter> line_format(bool colour);

}  // namespace yarra::loginit
