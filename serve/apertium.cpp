/*
 * Translates batches of text segments by running the apertium program. The constructor asks it
 * once for its installed modes and refuses target languages that none of them serves. translate()
 * then joins a batch into one HTML input with a marker tag between segments, runs one process for
 * it, and cuts the output at the tags again. A semaphore shared by the calls on one backend limits
 * how many translations run at once.
 */
#include "serve/apertium.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

#include "serve/subprocess.h"

namespace yarra::serve {
namespace {

constexpr std::string_view k_separator = "\n<br class=\"yarra-segment\"/>\n";

struct Names {
  std::string_view code;
  std::string_view apertium;
};
// Two codes may share a name: "hr" and "sr" both give "hbs", so they select the same modes.
constexpr std::array<Names, 20> k_names = {{{"en", "eng"}, {"es", "spa"}, {"fr", "fra"}, {"de", "deu"}, {"it", "ita"},
                                            {"pt", "por"}, {"nl", "nld"}, {"ca", "cat"}, {"ro", "ron"}, {"sv", "swe"},
                                            {"da", "dan"}, {"no", "nob"}, {"pl", "pol"}, {"cs", "ces"}, {"sk", "slk"},
                                            {"uk", "ukr"}, {"ru", "rus"}, {"bg", "bul"}, {"hr", "hbs"}, {"sr", "hbs"}}};

std::string_view apertium_name(std::string_view code) {
  for (const Names& n : k_names)
    if (n.code == code) return n.apertium;
  return {};
}

// Goes through the input once, so the '&' of an entity it has just written is not escaped again.
std::string escape(std::string_view words) {
  std::string out;
  for (char c : words) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape(std::string_view words) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> entities = {
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}}};
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    bool replaced = false;
    if (words[i] == '&') {
      for (const auto& [name, c] : entities) {
        if (words.substr(i).starts_with(name)) {
          out += c;
          // Stops on the entity's last byte, since the loop's own ++i takes the final step.
          // Replaced text is not looked at again: "&amp;lt;" becomes "&lt;", not '<'.
          i += name.size() - 1;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += words[i];
  }
  return out;
}

}  // namespace

std::string ApertiumBackend::mode_for(std::string_view from, std::string_view to) {
  const std::string_view a = apertium_name(from);
  const std::string_view b = apertium_name(to);
  // For "en" and "es" this is "eng-spa"; an empty result means that one of the codes is not in the
  // table.
  return a.empty() || b.empty() ? std::string() : fmt::format("{}-{}", a, b);
}

// At least one slot is made, because with none the first acquire() in translate() would wait
// forever.
ApertiumBackend::ApertiumBackend(const std::set<std::string>& targets, unsigned processes)
    : slots_(std::make_unique<std::counting_semaphore<>>(std::max(processes, 1u))) {
  Finished listed;
  try {
    listed = run_program({"apertium", "-l"}, "");
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("apertium cannot be run ({}): install the apertium package", e.what()));
  }
  for (std::size_t at = 0; at < listed.out.size();) {
    std::size_t eol = listed.out.find('\n', at);
    // The last line may lack a newline; taking the end of the text as its end keeps that mode.
    if (eol == std::string::npos) eol = listed.out.size();
    std::string_view line = std::string_view(listed.out).substr(at, eol - at);
    std::size_t start = line.find_first_not_of(" \t");
    if (start != std::string_view::npos) modes_.emplace(line.substr(start));
    at = eol + 1;
  }
  for (const std::string& to : targets) {
    if (to == "*") continue;
    const std::string_view name = apertium_name(to);
    if (name.empty()) throw std::runtime_error(fmt::format("apertium has no language for the code {}", to));
    bool found = false;
    // The hyphen makes the whole target name count. The source language is left open here, so
    // translate() still checks the exact pair.
    for (const std::string& mode : modes_) found = found || std::string_view(mode).ends_with(fmt::format("-{}", name));
    if (!found) {
      throw std::runtime_error(fmt::format(
          "apertium has no pair into {} ({}): install a pair package such as apertium-eng-{}", to, name, name));
    }
  }
}

std::vector<std::string> ApertiumBackend::translate(const Batch& batch) {
  const std::string mode = mode_for(batch.from, batch.to);
  if (mode.empty() || !modes_.contains(mode)) {
    throw std::runtime_error(fmt::format("apertium has no mode {}-{} installed", batch.from, batch.to));
  }
  std::string input;
  for (std::size_t i = 0; i < batch.segments.size(); ++i) {
    // Only between segments: n segments get n - 1 separators, and cutting at these gives n pieces.
    if (i > 0) input += k_separator;
    input += map_words(batch.segments[i], escape);
  }
  // Waits here while all slots are taken.
  slots_->acquire();
  Finished done;
  try {
    done = run_program({"apertium", "-u", "-f", "html", mode}, input);
  } catch (...) {
    // A slot not given back on an exception would be lost for good, and after enough failures each
    // later call would block.
    slots_->release();
    throw;
  }
  slots_->release();
  if (done.status != 0) {
    throw std::runtime_error(fmt::format("apertium {} failed with status {}: {}", mode, done.status,
                                         done.err.substr(0, done.err.find('\n'))));
  }
  std::vector<std::string> out;
  // The tag without its newlines, so the search does not depend on the line breaks around it in
  // the output.
  const std::string_view tag = k_separator.substr(1, k_separator.size() - 2);
  std::string_view rest = done.out;
  for (;;) {
    std::size_t at = rest.find(tag);
    // Without a further tag `at` is npos and the piece is all that remains. The trimming below
    // removes the separator's newlines, along with spaces and newlines at the segment's own ends.
    std::string_view piece = rest.substr(0, at);
    while (!piece.empty() && (piece.back() == '\n' || piece.back() == ' ')) piece.remove_suffix(1);
    while (!piece.empty() && (piece.front() == '\n' || piece.front() == ' ')) piece.remove_prefix(1);
    std::string txt = map_words(piece, unescape);
    // apertium puts two spaces after a sentence; keep the source's spacing.
    const std::size_t i = out.size();
    // One double space anywhere in the source segment leaves the whole translation's spacing
    // alone.
    if (i < batch.segments.size() && batch.segments[i].find("  ") == std::string::npos) {
      // Searches from the start after each erase, so longer runs shrink to one space too: three
      // spaces take two rounds.
      for (std::size_t two; (two = txt.find("  ")) != std::string::npos;) txt.erase(two, 1);
    }
    out.push_back(std::move(txt));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + tag.size());
  }
  return out;
}

}  // namespace yarra::serve
