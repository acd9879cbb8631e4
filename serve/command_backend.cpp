/*
 * Runs an external program once per batch: all segments go in as JSON lines, and its whole output
 * is parsed into translations after it has ended. A failing status or a malformed line throws, so
 * no partial result is returned. argv_ must not be empty, as its first entry names the program in
 * errors.
 */
#include "serve/command_backend.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "serve/subprocess.h"

namespace yarra::serve {

std::vector<std::string> CommandBackend::translate(const Batch& batch) {
  nlohmann::json terms = nlohmann::json::object();
  if (batch.terms) {
    for (const auto& [term, rendering] : *batch.terms) terms[term] = rendering;
  }
  std::string input;
  for (const std::string& segment : batch.segments) {
    // Indent -1 keeps each object on one line, with newlines in the text escaped. Invalid UTF-8 is
    // replaced instead of making dump throw.
    input += nlohmann::json{{"from", batch.from}, {"to", batch.to}, {"text", segment}, {"terms", terms}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    input += '\n';
  }
  const Finished done = run_program(argv_, input);
  if (done.status != 0) {
    throw std::runtime_error(
        fmt::format("{} failed with status {}: {}", argv_[0], done.status, done.err.substr(0, done.err.find('\n'))));
  }
  std::vector<std::string> out;
  std::size_t line_no = 0;
  for (std::size_t at = 0; at < done.out.size();) {
    std::size_t eol = done.out.find('\n', at);
    if (eol == std::string::npos) eol = done.out.size();
    std::string_view line = std::string_view(done.out).substr(at, eol - at);
    at = eol + 1;
    ++line_no;
    // Blank lines are skipped but counted, so an error gives the line number as the program wrote
    // it.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    nlohmann::json answer = nlohmann::json::parse(line, nullptr, false);
    if (!answer.is_object() || !answer.contains("text") || !answer["text"].is_string()) {
      throw std::runtime_error(fmt::format("{} line {}: expected {{\"text\": \"...\"}}", argv_[0], line_no));
    }
    out.push_back(answer["text"].get<std::string>());
  }
  return out;
}

}  // namespace yarra::serve
