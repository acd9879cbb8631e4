#include "lib/change/cache_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/change/cache.h"
#include "lib/change/companion.h"
#include "lib/change/diff.h"
#include "tests/testkit/testkit.h"

namespace yarra::change {
namespace {

// Many lines, so that parsing spreads over several batches and threads.
TEST(CacheIndex, HelperThreadsGiveTheSameLinesInOrder) {
  testkit::TempDir tmp;
  std::string cache;
  const int n = 20000;
  auto key_of = [](int i) { return "dir" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".md"; };
  for (int i = 0; i < n; ++i) {
    // Every 1000th line is damaged; line feeds and carriage returns mix.
    cache += i % 1000 == 7
                 ? key_of(i) + "#not a code"
                 : format_line(key_of(i), Meta{{1600000000, static_cast<std::uint64_t>(i)}, static_cast<u128>(i)});
    cache += i % 3 ? "\n" : "\r\n";
    if (i == 500) cache += format_line(key_of(i), Meta{{1, 1}, 1}) + "\n";  // a repeated key
  }
  cache += "\xff\n" + format_line("after/the/stop.md", Meta{}) + "\n";
  tmp.write("cache.yml", cache);

  CacheIndex alone = CacheIndex::read(tmp / "cache.yml", 0);
  const auto& lines = alone.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(n - n / 1000 + 1));
  EXPECT_EQ(lines[0].key, "dir0/file0.md");
  EXPECT_EQ(lines[7].key, key_of(8));
  EXPECT_EQ(alone.find("after/the/stop.md", key_hash("after/the/stop.md")), CacheIndex::k_none);
  EXPECT_EQ(alone.find(key_of(7), key_hash(key_of(7))), CacheIndex::k_none);
  // The first line of a repeated key is the one found.
  std::uint32_t at = alone.find(key_of(500), key_hash(key_of(500)));
  ASSERT_NE(at, CacheIndex::k_none);
  EXPECT_EQ(lines[at].meta.hash, 500u);
  EXPECT_EQ(lines[at + 1].meta.hash, 1u);

  for (unsigned helpers : {1u, 4u, 15u}) {
    CacheIndex helped = CacheIndex::read(tmp / "cache.yml", helpers);
    ASSERT_EQ(helped.lines().size(), lines.size()) << helpers << " helpers";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(helped.lines()[i].key, lines[i].key) << i;
      ASSERT_EQ(helped.lines()[i].meta, lines[i].meta) << i;
    }
    EXPECT_EQ(helped.find(key_of(500), key_hash(key_of(500))), at);
  }
}

// A cache this program saved is searched by key; any other order, or a
// repeated key, falls back to hashing. Every hint must find the same line.
TEST(CacheIndex, FindsTheFirstLineOfAKeyInAnyOrderFromAnyHint) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    bool sorted;
  } cases[] = {
      {"sorted", {"a.md", "b/a.md", "b/c.md", "b/c.md.md", "c.md"}, true},
      {"out of order", {"b.md", "a.md", "c.md"}, false},
      {"a key repeated", {"a.md", "b.md", "b.md", "c.md"}, false},
      // "a!" sorts before "a#" as a line, after "a" as a key.
      {"sorted as lines only", {"a!", "a"}, false},
      {"one line", {"a.md"}, true},
  };
  for (const auto& c : cases) {
    testkit::TempDir tmp;
    std::string cache;
    for (std::size_t i = 0; i < c.keys.size(); ++i) cache += format_line(c.keys[i], Meta{{1, i}, i}) + "\n";
    tmp.write("cache.yml", cache);
    for (unsigned helpers : {0u, 2u}) {
      const CacheIndex index = CacheIndex::read(tmp / "cache.yml", helpers);
      EXPECT_EQ(index.sorted(), c.sorted) << c.what;
      for (const std::string& key : c.keys) {
        const std::uint32_t first = index.find(key, key_hash(key));
        ASSERT_NE(first, CacheIndex::k_none) << c.what << ": " << key;
        EXPECT_EQ(index.lines()[first].key, key) << c.what;
        EXPECT_EQ(index.lines()[first].meta.len_ts.len, std::find(c.keys.begin(), c.keys.end(), key) - c.keys.begin())
            << c.what << ": " << key;
        EXPECT_TRUE(index.first_of_key(first)) << c.what << ": " << key;
        if (!index.sorted()) continue;
        for (std::uint32_t near = 0; near <= c.keys.size() + 1; ++near)
          EXPECT_EQ(index.find_near(key, near), first) << c.what << ": " << key << " from " << near;
      }
      EXPECT_EQ(index.find("b.mc", key_hash("b.mc")), CacheIndex::k_none) << c.what;
      EXPECT_EQ(index.find("zz", key_hash("zz")), CacheIndex::k_none) << c.what;
    }
  }
}

TEST(CacheIndex, LastLineNeedsNoLineFeed) {
  testkit::TempDir tmp;
  tmp.write("cache.yml", format_line("a.md", Meta{{1, 2}, 3}) + "\n" + format_line("b.md", Meta{{4, 5}, 6}));
  CacheIndex index = CacheIndex::read(tmp / "cache.yml", 0);
  ASSERT_EQ(index.lines().size(), 2u);
  EXPECT_EQ(index.lines()[1].key, "b.md");
  EXPECT_EQ(index.lines()[1].meta, (Meta{{4, 5}, 6}));
}

TEST(CacheIndex, EmptyFileHasNoLines) {
  testkit::TempDir tmp;
  tmp.write("cache.yml", "");
  CacheIndex index = CacheIndex::read(tmp / "cache.yml", 2);
  EXPECT_TRUE(index.lines().empty());
  EXPECT_EQ(index.find("a.md", key_hash("a.md")), CacheIndex::k_none);
  EXPECT_THROW(CacheIndex::read(tmp / "missing.yml", 0), std::system_error);
}

// The lines of `index` as text, to compare two reads of one cache.
std::string dump(const CacheIndex& index) {
  std::string out = index.sorted() ? "sorted\n" : "unsorted\n";
  for (const CacheLine& line : index.lines()) out += format_line(line.key, line.meta) + "\n";
  return out;
}

// A saved cache is read back from its companion as from its text; a
// companion that is not the text's, or is damaged, is passed over.
TEST(CacheIndex, CompanionGivesTheTextsLinesAndIsPassedOverWhenItIsNotTheTexts) {
  testkit::TempDir tmp;
  const std::string path = tmp / "cache.yml";
  const std::string idx = companion::path_for(path);
  Diff diff;
  diff.path = path;
  // "a!b" sorts before "a" by line but after it by key.
  for (const char* key : {"b/x.md", "a", "a!b", "c#d.md", "\xc3\xa9t\xc3\xa9.md"})
    diff.unchanged.emplace_back(key, Meta{{1700000000, 12}, ~u128{0} / 3});
  diff.save();
  const std::string text = tmp.read("cache.yml");
  ASSERT_TRUE(tmp.exists("cache.yml.idx"));
  const std::string from_text = [&] {
    const std::string kept = tmp.read("cache.yml.idx");
    ::unlink(idx.c_str());
    std::string got = dump(CacheIndex::read(path, 0));
    tmp.write("cache.yml.idx", kept);
    return got;
  }();
  EXPECT_EQ(from_text.rfind("unsorted\n", 0), 0u);

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  std::unique_ptr<char[]> bytes;
  std::vector<CacheLine> lines;
  bool sorted = true;
  ASSERT_TRUE(companion::load(path, st, bytes, lines, sorted));
  EXPECT_EQ(dump(CacheIndex::read(path, 2)), from_text);

  const std::string good = tmp.read("cache.yml.idx");
  struct Case {
    const char* what;
    std::string companion;
  };
  std::string flipped = good;
  flipped[flipped.size() - 2] ^= 1;
  std::string long_key = good;
  long_key[96 + 4] = '\x7f';  // the first record's key size
  const Case damaged[] = {
      {"truncated", good.substr(0, good.size() - 3)},
      {"header only", good.substr(0, 96)},
      {"empty", ""},
      {"longer", good + "x"},
      {"a flipped bit", flipped},
      {"a key past the block", long_key},
      {"garbage", std::string(good.size(), '\x5a')},
  };
  for (const auto& c : damaged) {
    // The same stamp: only what is in it tells.
    tmp.write("cache.yml.idx", c.companion);
    EXPECT_FALSE(companion::load(path, st, bytes, lines, sorted)) << c.what;
    EXPECT_EQ(dump(CacheIndex::read(path, 0)), from_text) << c.what;
  }

  // A hand edit of the text, even one that keeps its size and time.
  tmp.write("cache.yml.idx", good);
  std::string edited = text;
  edited.replace(0, 1, "B");
  tmp.write("cache.yml", edited);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  CacheIndex after_edit = CacheIndex::read(path, 0);
  EXPECT_NE(after_edit.find("B!b", key_hash("B!b")), CacheIndex::k_none);
  EXPECT_EQ(after_edit.find("a!b", key_hash("a!b")), CacheIndex::k_none);

  // The text replaced by an older program's save, which writes no companion.
  tmp.write("cache.yml", text + "\nnew.md#" + format_line("", Meta{{5, 6}, 7}).substr(1));
  EXPECT_EQ(CacheIndex::read(path, 0).lines().back().key, "new.md");

  // A key the text cannot give back as it is: no companion at all.
  diff.unchanged.emplace_back("<odd.md", Meta{});
  diff.save();
  EXPECT_FALSE(tmp.exists("cache.yml.idx"));
}

// Companions stay out of a project's git history; a .gitignore the user
// keeps there is not touched.
TEST(CacheIndex, CompanionsAreKeptOutOfGit) {
  testkit::TempDir tmp;
  Diff diff;
  diff.unchanged.emplace_back("a.md", Meta{{1700000000, 12}, 5});
  diff.path = tmp / "hash/cache.yml";
  ::mkdir((tmp / "hash").c_str(), 0777);
  diff.save();
  const std::string rules = tmp.read("hash/.gitignore");
  EXPECT_NE(rules.find("\n*.idx\n"), std::string::npos) << rules;

  tmp.write("mine/.gitignore", "*.tmp\n");
  diff.path = tmp / "mine/cache.yml";
  diff.save();
  EXPECT_TRUE(tmp.exists("mine/cache.yml.idx"));
  EXPECT_EQ(tmp.read("mine/.gitignore"), "*.tmp\n");
}

}  // namespace
}  // namespace yarra::change
