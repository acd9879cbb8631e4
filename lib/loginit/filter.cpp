/*
 * Parses a comma-separated filter text into a base level and a list of target levels, then answers
 * which level a target gets. The longest entry that covers the target decides, and the base level
 * applies when none does.
 */
#include "lib/loginit/filter.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace yarra::loginit {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Ignores case, so "OFF" works; a name outside the table gives nullopt, which makes the directive
// invalid.
std::optional<spdlog::level::level_enum> level_named(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  using spdlog::level::level_enum;
  static const std::pair<std::string_view, level_enum> table[] = {
      {"trace", level_enum::trace}, {"debug", level_enum::debug}, {"info", level_enum::info},
      {"warn", level_enum::warn},   {"error", level_enum::err},   {"off", level_enum::off},
  };
  for (const auto& [n, level] : table) {
    if (n == lower) return level;
  }
  return std::nullopt;
}

// The prefix must end at a "::" boundary: "yarra::re" does not cover "yarra::recv", since "cv"
// follows it.
bool covers(std::string_view parent, std::string_view target) {
  if (target.substr(0, parent.size()) != parent) return false;
  return target.size() == parent.size() || target.substr(parent.size(), 2) == "::";
}

}  // namespace

Filter Filter::parse(std::string_view txt, std::vector<std::string>* bad_li) {
  Filter filter;
  while (!txt.empty()) {
    size_t comma = txt.find(',');
    std::string_view directive = trim(txt.substr(0, comma));
    // The last directive has no comma, and npos + 1 wraps to 0, so without this case the same text
    // would be parsed forever.
    txt = comma == std::string_view::npos ? std::string_view{} : txt.substr(comma + 1);
    if (directive.empty()) continue;

    size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = level_named(directive)) {
        // A later bare level replaces an earlier one.
        filter.base_ = *level;
        continue;
      }
    } else {
      std::string_view target = trim(directive.substr(0, eq));
      auto level = level_named(trim(directive.substr(eq + 1)));
      if (!target.empty() && level) {
        filter.target_li_.emplace_back(target, *level);
        continue;
      }
    }
    // Reached by an unknown level, bare or after "=", and by an empty target such as "=debug".
    if (bad_li) bad_li->emplace_back(directive);
  }
  return filter;
}

spdlog::level::level_enum Filter::level_of(std::string_view target) const {
  const std::pair<std::string, spdlog::level::level_enum>* best = nullptr;
  for (const auto& entry : target_li_) {
    // Later directives win over earlier ones of the same length.
    if (covers(entry.first, target) && (!best || entry.first.size() >= best->first.size())) {
      best = &entry;
    }
  }
  return best ? best->second : base_;
}

}  // namespace yarra::loginit
