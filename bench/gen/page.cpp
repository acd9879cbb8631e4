/*
 * Builds page text from two random streams. One, seeded without the language, picks the blocks,
 * counts, code and link targets; the other, seeded with it, feeds the words. A page ends when its
 * planned size, a sum of fixed estimates, reaches the wanted bytes. The real length of the prose
 * plays no part, since longer words in one language would end its page sooner and break the match
 * between translations.
 */
#include "bench/gen/page.h"

namespace gen {
namespace {

// Rough English sizes, so that the shape alone decides where a page ends.
constexpr std::size_t k_sentence_bytes = 62;
constexpr std::size_t k_title_bytes = 22;

// Draws from the shape stream alone, so the block is the same, byte for byte, in every language.
// The names and the number are drawn before the case is chosen, and the same name may come up
// twice.
std::string code_block(Rng& shape) {
  const auto& ids = identifiers();
  const std::string& a = shape.pick(ids);
  const std::string& b = shape.pick(ids);
  const std::string& c = shape.pick(ids);
  const std::string n = std::to_string(shape.between(1, 9999));
  switch (shape.below(5)) {
    case 0:
      return "```bash\n$ yarra -w ./docs\n$ " + a + " --" + b + " " + c + "/" + a + ".md\n$ export " + b + "_" + c +
             "=" + n + "\n```";
    case 1: return "```yaml\n" + a + ":\n  " + b + ": " + n + "\n  " + c + ": \"" + a + "\"\n```";
    case 2:
      return "```js\nimport { " + a + " } from \"" + b + "\";\n\nconst " + c + " = await " + a + "({ " + b + ": " + n +
             " });\nconsole.log(" + c + ");\n```";
    case 3: return "```json\n{\n  \"" + a + "\": \"" + b + "\",\n  \"" + c + "\": " + n + "\n}\n```";
    default: return "```\n" + a + "/\n├── " + b + ".md\n└── " + c + "/\n    └── " + a + ".yml\n```";
  }
}

// The first cell of each row is code from the shape stream, the same in all languages; the header
// and the other cells are words.
std::string table(Rng& shape, const Words& words, Rng& rng, int cols, int rows) {
  std::string out = "|";
  for (int c = 0; c < cols; ++c) out += " " + words.title(rng) + " |";
  out += "\n|";
  for (int c = 0; c < cols; ++c) out += "---|";
  for (int r = 0; r < rows; ++r) {
    out += "\n| `" + shape.pick(identifiers()) + "` |";
    for (int c = 1; c < cols; ++c) out += " " + words.title(rng) + " |";
  }
  return out;
}

std::string list(Rng& shape, const Words& words, Rng& rng, int items) {
  // Drawn once, so a list is numbered or bulleted throughout.
  const bool numbered = shape.chance(0.4);
  std::string out;
  for (int i = 1; i <= items; ++i) {
    if (i > 1) out += '\n';
    out += (numbered ? std::to_string(i) + ". " : "- ") + words.sentence(rng);
  }
  return out;
}

}  // namespace

std::string markdown(const PageId& id, const Words& words, std::size_t bytes, const std::vector<std::string>& links) {
  Rng shape(id.seed, id.index);
  Rng rng(id.seed, id.index, id.lang + 1);
  std::string out;
  std::size_t planned = 0;
  if (shape.chance(0.5)) {
    out += "---\ntitle: " + words.title(rng) + "\ndescription: " + words.sentence(rng, false) +
           "\norder: " + std::to_string(shape.between(1, 99)) + "\n---\n\n";
    planned += k_title_bytes + k_sentence_bytes + 30;
  }
  out += "# " + words.title(rng);
  planned += k_title_bytes;
  // The size is checked between blocks, so a page can pass the target by part of its last block,
  // and even a target of 0 gives a title.
  while (planned < bytes) {
    out += "\n\n";
    // One draw picks the block, and each bound closes a band. For example, 0.55 is past 0.42 and
    // below 0.58, so it gives a heading, and as it is not below 0.52, one of the third level.
    const double r = shape.unit();
    if (r < 0.42) {
      const int sentences = shape.between(2, 6);
      out += words.paragraph(rng, sentences);
      planned += k_sentence_bytes * static_cast<std::size_t>(sentences);
    } else if (r < 0.58) {
      out += (r < 0.52 ? "## " : "### ") + words.title(rng);
      planned += k_title_bytes;
    } else if (r < 0.70) {
      const int items = shape.between(3, 6);
      out += list(shape, words, rng, items);
      planned += k_sentence_bytes * static_cast<std::size_t>(items);
    } else if (r < 0.80) {
      const std::size_t before = out.size();
      out += code_block(shape);
      // The real length may be counted here because code does not vary with the language.
      planned += out.size() - before;
    } else if (r < 0.85) {
      out += "> **" + words.title(rng) + "** " + words.sentence(rng);
      planned += k_title_bytes + k_sentence_bytes;
    } else if (r < 0.91) {
      const int cols = shape.between(2, 4);
      const int rows = shape.between(2, 5);
      out += table(shape, words, rng, cols, rows);
      // The header counts as a row: 3 columns and 4 rows plan 22 * 3 * 5 = 330 bytes.
      planned += k_title_bytes * static_cast<std::size_t>(cols * (rows + 1));
    } else if (r < 0.96 && !links.empty()) {
      for (int i = 0, n = shape.between(2, 5); i < n; ++i) {
        out += (i > 0 ? "\n- [" : "- [") + words.title(rng) + "](" + shape.pick(links) + ")";
        planned += k_title_bytes + 30;
      }
    } else {
      out += "![" + words.title(rng) + "](./" + shape.pick(identifiers()) + "-" + std::to_string(shape.between(1, 9)) +
             ".png)";
      planned += k_title_bytes + 20;
    }
  }
  out += '\n';
  return out;
}

std::string yaml(const PageId& id, const Words& words, std::size_t bytes) {
  Rng shape(id.seed, id.index);
  Rng rng(id.seed, id.index, id.lang + 1);
  const auto& ids = identifiers();
  std::string out = "# " + words.title(rng) + "\n";
  std::size_t planned = k_title_bytes;
  while (planned < bytes) {
    out += shape.pick(ids) + "_" + shape.pick(ids) + ":\n";
    for (int i = 0, n = shape.between(3, 8); i < n; ++i) {
      out += "  " + shape.pick(ids) + ": \"" + words.sentence(rng, false) + "\"\n";
      // Each entry plans 62 + 12 = 74 bytes and section names plan none. The target is checked
      // only after a whole section.
      planned += k_sentence_bytes + 12;
    }
  }
  return out;
}

}  // namespace gen
