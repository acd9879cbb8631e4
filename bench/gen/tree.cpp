#include "bench/gen/tree.h"

#include <algorithm>
#include <unordered_set>

#include "bench/gen/rng.h"
#include "bench/gen/words.h"

namespace gen {
namespace {

std::string folder_name(Rng& rng) {
  const auto& ids = identifiers();
  std::string name = rng.pick(ids);
  if (rng.chance(0.5)) name += "-" + rng.pick(ids);
  return name;
}

void add_skipped(Rng& rng, const std::string& folder, std::size_t n, std::vector<Entry>& out) {
  const std::string k = std::to_string(n);
  if (rng.chance(0.5)) out.push_back({folder + "/" + rng.pick(identifiers()) + "-" + k + ".png", Kind::Png});
  if (rng.chance(0.2)) out.push_back({folder + "/notes-" + k + ".txt", Kind::Txt});
  if (rng.chance(0.1)) out.push_back({folder + "/data-" + k + ".json", Kind::Json});
  if (rng.chance(0.1)) out.push_back({folder + "/.DS_Store", Kind::DsStore});
  if (rng.chance(0.05)) out.push_back({folder + "/.draft-" + k + ".md", Kind::HiddenMd});
}

}  // namespace

Tree plan_tree(std::size_t md_files, std::uint64_t seed, bool with_skipped) {
  Rng rng(seed, 0x7472656555ULL);
  Tree tree;
  const std::size_t n_folders = md_files == 0 ? 0 : (md_files + 49) / 50;
  std::vector<std::vector<std::size_t>> by_depth(5);
  std::unordered_set<std::string> used;
  for (std::size_t i = 0; i < n_folders; ++i) {
    int depth = rng.between(1, 4);
    while (depth > 1 && by_depth[depth - 1].empty()) --depth;
    const std::string parent = depth > 1 ? tree.folders[rng.pick(by_depth[depth - 1])] + "/" : "";
    std::string rel = parent + folder_name(rng);
    if (rel.ends_with("drafts") || !used.insert(rel).second) {
      rel += "-" + std::to_string(i);
      used.insert(rel);
    }
    by_depth[depth].push_back(tree.folders.size());
    tree.folders.push_back(rel);
  }

  const auto& ids = identifiers();
  std::size_t k = 0;  // numbers the names, so that none repeats
  std::size_t left = md_files;
  for (std::size_t f = 0; f < n_folders; ++f) {
    // About 50 pages, give or take 15, but at least one for each folder
    // still to come; the last takes the rest.
    const std::size_t later = n_folders - f - 1;
    std::size_t count = left - later;
    if (later > 0) {
      const std::size_t around = left / (later + 1) + rng.below(31);
      count = std::min(count, around > 16 ? around - 15 : 1);
    }
    left -= count;
    const std::string& folder = tree.folders[f];
    for (std::size_t j = 0; j < count; ++j, ++k) {
      const std::string name = j == 0 ? "index" : rng.pick(ids) + "-" + rng.pick(ids) + "-" + std::to_string(k);
      tree.pages.push_back({folder + "/" + name + ".md", Kind::Md});
    }
    for (std::size_t j = 0; j < count / 10; ++j, ++k) {
      tree.pages.push_back({folder + "/" + rng.pick(ids) + "-" + std::to_string(k) + ".yml", Kind::Yml});
    }
    if (with_skipped) add_skipped(rng, folder, k++, tree.skipped);
  }
  if (with_skipped) {
    for (std::size_t j = 0; j < std::max<std::size_t>(5, md_files / 200); ++j) {
      tree.skipped.push_back({"drafts/" + rng.pick(ids) + "-" + std::to_string(j) + ".md", Kind::IgnoredMd});
      tree.skipped.push_back({".cache/" + rng.pick(ids) + "-" + std::to_string(j) + ".md", Kind::HiddenMd});
    }
    tree.skipped.push_back({".DS_Store", Kind::DsStore});
  }
  return tree;
}

}  // namespace gen
