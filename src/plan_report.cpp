/*
 * Renders a finished plan as text for people, as JSON for programs and as a one-line summary,
 * without changing it. All three take their numbers from totals_of(), so they agree with one
 * another. The text shows paths with the folder on disk, while the JSON gives the path inside the
 * folder and the language code apart.
 */
#include "src/plan_report.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "lib/langs/lang.h"

namespace yarra {
namespace {

std::string codes(const std::vector<std::uint32_t>& langs) {
  std::string out;
  for (std::uint32_t lang : langs) {
    if (!out.empty()) out += ' ';
    out += langs::k_lang_li[lang];
  }
  return out;
}

// An empty target list means every language but the source, so it is put into words rather than
// printed as nothing.
std::string targets_of(const langs::FromTo& pair) {
  return pair.to_li.empty() ? "every other language" : codes(pair.to_li);
}

std::string lang_path(const LangDirs& dirs, std::uint32_t lang, std::string_view rel) {
  return fmt::format("{}/{}", dirs.folder(lang), rel);
}

// Translations that are merely kept are not work: a pair with nothing else gets the short "up to
// date" line.
bool has_work(const PairPlan& pair) {
  return !pair.send.empty() || !pair.hand_edits.empty() || !pair.adoptions.empty() || !pair.deletions.empty();
}

std::string totals_line(const PlanTotals& t) {
  return fmt::format("{} to translate ({} results), {} hand edits, {} adopted, {} to delete, {} kept", t.send,
                     t.results, t.hand_edits, t.adopted, t.deleted, t.kept);
}

nlohmann::json langs_json(const std::vector<std::uint32_t>& langs) {
  auto out = nlohmann::json::array();
  for (std::uint32_t lang : langs) out.push_back(langs::k_lang_li[lang]);
  return out;
}

}  // namespace

// `send` counts files and `results` counts translations: two files sent to three languages each
// add 2 and 6.
PlanTotals totals_of(const Plan& plan) {
  PlanTotals t;
  for (const auto& pair : plan.pairs) {
    t.send += pair.send.size();
    for (const auto& file : pair.send) t.results += file.targets.size();
    t.hand_edits += pair.hand_edits.size();
    t.adopted += pair.adoptions.size();
    t.deleted += pair.deletions.size();
    t.kept += pair.kept;
  }
  return t;
}

std::string plan_text(const Plan& plan) {
  std::string out;
  for (const auto& pair : plan.pairs) {
    out += fmt::format("{} → {} ({})", langs::k_lang_li[pair.pair.from], targets_of(pair.pair), pair.pattern);
    // The kept count is printed here even when it is 0, whereas a pair with work leaves its "keep"
    // line out at 0.
    if (!has_work(pair)) {
      out += fmt::format(": up to date, {} kept\n", pair.kept);
      continue;
    }
    out += '\n';
    // The labels are padded to one width, so the paths of all kinds of lines start in the same
    // column.
    for (const auto& file : pair.send) {
      out += fmt::format("  translate  {}  → {}  ({})\n", lang_path(plan.dirs, pair.pair.from, file.rel),
                         codes(file.targets), name_of(file.reason));
    }
    for (const auto& edit : pair.hand_edits)
      out += fmt::format("  hand edit  {}\n", lang_path(plan.dirs, edit.lang, edit.rel));
    for (const auto& adopted : pair.adoptions) {
      out += fmt::format("  adopt      {}  (an existing translation, sent as a hand edit)\n",
                         lang_path(plan.dirs, adopted.lang, adopted.rel));
    }
    for (const auto& deletion : pair.deletions) {
      out += fmt::format("  delete     {}  ({})\n", lang_path(plan.dirs, deletion.lang, deletion.rel),
                         name_of(deletion.reason));
    }
    if (pair.kept > 0) out += fmt::format("  keep       {} translations\n", pair.kept);
  }
  out += "Total: " + totals_line(totals_of(plan)) + "\n";
  return out;
}

std::string plan_json(const Plan& plan) {
  auto pairs = nlohmann::json::array();
  for (const auto& pair : plan.pairs) {
    nlohmann::json p;
    p["pattern"] = pair.pattern;
    p["from"] = langs::k_lang_li[pair.pair.from];
    // Uses to_lang_li() rather than the raw to_li, whose empty list would look like no targets at
    // all.
    p["to"] = langs_json(pair.pair.to_lang_li());
    // Each list is made an array before it is filled, so a pair without entries gives [] where an
    // untouched value would come out as null.
    p["translate"] = nlohmann::json::array();
    for (const auto& file : pair.send) {
      p["translate"].push_back(
          {{"path", file.rel}, {"to", langs_json(file.targets)}, {"reason", name_of(file.reason)}});
    }
    p["hand_edits"] = nlohmann::json::array();
    // The entry names its own language, because the file lies on the target side and the pair may
    // have several targets.
    for (const auto& edit : pair.hand_edits)
      p["hand_edits"].push_back({{"path", edit.rel}, {"lang", langs::k_lang_li[edit.lang]}});
    p["adopt"] = nlohmann::json::array();
    for (const auto& adopted : pair.adoptions) {
      p["adopt"].push_back({{"path", adopted.rel}, {"lang", langs::k_lang_li[adopted.lang]}});
    }
    p["delete"] = nlohmann::json::array();
    for (const auto& deletion : pair.deletions) {
      p["delete"].push_back(
          {{"path", deletion.rel}, {"lang", langs::k_lang_li[deletion.lang]}, {"reason", name_of(deletion.reason)}});
    }
    p["kept"] = pair.kept;
    pairs.push_back(std::move(p));
  }
  // Summed from the plan itself, as `pairs` already holds JSON.
  const PlanTotals t = totals_of(plan);
  nlohmann::json doc;
  doc["pairs"] = std::move(pairs);
  doc["totals"] = {{"translate", t.send}, {"results", t.results}, {"hand_edits", t.hand_edits},
                   {"adopt", t.adopted},  {"delete", t.deleted},  {"kept", t.kept}};
  // Asked of the plan, not worked out from the totals: it looks at the groups to send, the
  // request's update_li and the deletions.
  doc["up_to_date"] = plan.up_to_date();
  // Paths that are not UTF-8 come out with U+FFFD rather than failing.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string plan_summary(const Plan& plan) {
  // The same test as up_to_date in the JSON, so the two reports cannot disagree on whether work is
  // pending.
  if (plan.up_to_date()) return "yarra: the translations are up to date\n";
  return "yarra: work pending: " + totals_line(totals_of(plan)) + "\n";
}

}  // namespace yarra
