/*
 * Turns a string such as "es=apertium,*=pseudo" into a lookup from target language to translation
 * backend. parse first reads the whole string into names, then builds one backend per distinct
 * name, then points each language at its backend. for_lang answers from that finished table and
 * falls back to the "*" entry, or to pseudo when the choice has none.
 */
#include "serve/backends.h"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

#include "serve/apertium.h"
#include "serve/command_backend.h"
#include "serve/pseudo.h"

namespace yarra::serve {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

// fallback_ is set from the start, and parse replaces it only with a backend it has built, so
// for_lang dereferences it without a null check.
Backends::Backends() : fallback_(std::make_shared<PseudoBackend>()) {}

Backends Backends::parse(std::string_view choice, const BackendSettings& settings) {
  std::map<std::string, std::string, std::less<>> names;  // language code or "*" -> backend name
  std::map<std::string, std::set<std::string>, std::less<>> langs_of;
  for (std::size_t at = 0; at <= choice.size();) {
    std::size_t comma = choice.find(',', at);
    if (comma == std::string_view::npos) comma = choice.size();
    std::string_view item = trimmed(choice.substr(at, comma - at));
    at = comma + 1;
    // An empty choice or a stray comma gives empty items, which are skipped.
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    // An item without "=" stands for the fallback: "openai" reads as "*=openai".
    std::string lang(eq == std::string_view::npos ? "*" : trimmed(item.substr(0, eq)));
    std::string name(trimmed(eq == std::string_view::npos ? item : item.substr(eq + 1)));
    if (lang.empty() || name.empty())
      throw std::runtime_error(fmt::format("--backend: cannot read \"{}\": write lang=backend", item));
    names[lang] = name;
    langs_of[name].insert(lang);
  }
  // One object per name: in "es=apertium,fr=apertium" both languages share it, and with it the
  // slots_ that bound its processes.
  std::map<std::string, std::shared_ptr<Backend>, std::less<>> made;
  for (const auto& [name, langs] : langs_of) {
    if (name == "pseudo") {
      made[name] = std::make_shared<PseudoBackend>();
    } else if (name == "apertium") {
      made[name] = std::make_shared<ApertiumBackend>(langs, settings.processes);
    } else if (name == "command") {
      if (settings.command.empty()) throw std::runtime_error("--backend command needs --command PROGRAM");
      made[name] = std::make_shared<CommandBackend>(settings.command);
    } else if (name == "openai") {
      made[name] = std::make_shared<OpenAiBackend>(settings.openai);
    } else {
      throw std::runtime_error(
          fmt::format("--backend: unknown backend \"{}\" (pseudo, apertium, openai, command)", name));
    }
  }
  Backends out;
  for (const auto& [lang, name] : names) {
    if (lang == "*") {
      out.fallback_ = made[name];
    } else {
      out.by_lang_[lang] = made[name];
    }
  }
  return out;
}

Backend& Backends::for_lang(std::string_view code) const {
  auto it = by_lang_.find(code);
  return it == by_lang_.end() ? *fallback_ : *it->second;
}

}  // namespace yarra::serve
