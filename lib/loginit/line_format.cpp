/*
 * Builds the spdlog formatter for log lines out of three custom flags: level, target and place.
 * Each writes its text straight into the line buffer between a style code and a reset, which the
 * shared base leaves out when colour is off. line_format() registers the flags and then sets the
 * pattern that uses them.
 */
#include "lib/loginit/line_format.h"

#include <iterator>
#include <string_view>

#include <fmt/format.h>

#include <spdlog/pattern_formatter.h>

namespace yarra::loginit {
namespace {

constexpr std::string_view k_dim_on = "\x1b[2m";
constexpr std::string_view k_reset = "\x1b[0m";

void append(spdlog::memory_buf_t& dest, std::string_view s) { dest.append(s.data(), s.data() + s.size()); }

// __FILE__ is absolute in our builds; lines show the path below the source tree.
std::string_view short_file(std::string_view file) {
  // The trailing "/" keeps a sibling directory whose name merely starts like the source tree from
  // being cut.
  constexpr std::string_view root = YARRA_SOURCE_DIR "/";
  if (file.substr(0, root.size()) == root) file.remove_prefix(root.size());
  return file;
}

class ColourFlag : public spdlog::custom_flag_formatter {
 public:
  explicit ColourFlag(bool colour) : colour_(colour) {}

 protected:
  void open(spdlog::memory_buf_t& dest, std::string_view code) const {
    if (colour_) append(dest, code);
  }
  void close(spdlog::memory_buf_t& dest) const {
    if (colour_) append(dest, k_reset);
  }
  bool colour_;
};

class LevelFlag final : public ColourFlag {
 public:
  using ColourFlag::ColourFlag;
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    struct Look {
      std::string_view name, code;
    };
    // Indexed by spdlog's level number, trace = 0 to critical = 5, so the order matters. Names are
    // padded to five characters to keep the targets aligned.
    static constexpr Look looks[] = {
        {"TRACE", "\x1b[35m"}, {"DEBUG", "\x1b[34m"}, {" INFO", "\x1b[32m"},
        {" WARN", "\x1b[33m"}, {"ERROR", "\x1b[31m"}, {"ERROR", "\x1b[31m"},
    };
    // off is 6, one past the table, so it falls back to the row for critical.
    const Look& look = looks[msg.level < spdlog::level::off ? msg.level : spdlog::level::critical];
    open(dest, look.code);
    append(dest, look.name);
    close(dest);
  }
  // spdlog clones the flags along with their formatter, so the copy must carry the colour setting
  // over.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(colour_); }
};

class TargetFlag final : public ColourFlag {
 public:
  using ColourFlag::ColourFlag;
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    open(dest, k_dim_on);
    append(dest, std::string_view(msg.logger_name.data(), msg.logger_name.size()));
    append(dest, ":");
    close(dest);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<TargetFlag>(colour_); }
};

class PlaceFlag final : public ColourFlag {
 public:
  using ColourFlag::ColourFlag;
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    // Without a source location even the trailing space is left out, and the message follows the
    // target directly.
    if (msg.source.empty()) return;
    open(dest, k_dim_on);
    append(dest, short_file(msg.source.filename));
    append(dest, ":");
    fmt::format_to(std::back_inserter(dest), "{}", msg.source.line);
    append(dest, ":");
    close(dest);
    append(dest, " ");
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<PlaceFlag>(colour_); }
};

}  // namespace

std::unique_ptr<spdlog::formatter> line_format(bool colour) {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // Flags must be added before set_pattern(), which compiles the pattern with the flags known at
  // that moment.
  formatter->add_flag<LevelFlag>('*', colour).add_flag<TargetFlag>('&', colour).add_flag<PlaceFlag>('@', colour);
  formatter->set_pattern(" %* %& %@%v");
  return formatter;
}

}  // namespace yarra::loginit
