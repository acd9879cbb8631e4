/*
 * Tests the change detection end to end: small trees are written to a temporary folder, compared
 * with a cache file beside them, and the resulting Diff is inspected, often saved and then
 * compared again. The Comparison tests run twice, once through Scan::create followed by diff and
 * once through compare, and expect the same outcome from both. The tests named Scan and Files look
 * at one step alone. Times are set by hand where a test depends on them, and the count of files
 * opened for hashing shows whether the cache spared a read.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "lib/change/change.h"
#include "lib/codec/varint.h"
#include "tests/testkit/testkit.h"

namespace yarra::change {
namespace {

using testkit::TempDir;

std::string varint_bytes(u128 v) {
  std::string out;
  codec::put_varint(out, v);
  return out;
}

// A failed ASSERT leaves only this helper, so the calling test would go on with the old times.
void set_times(const std::string& path, timespec atime, timespec mtime) {
  timespec times[2] = {atime, mtime};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// ASSERT cannot be used in a function that returns a value, so a failed stat is recorded and the
// zeroed struct is returned.
struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Puts entries in key order, because the walk promises none. A duplicate key would be dropped
// here, so tests also check the size.
std::map<std::string, Meta> as_map(const std::vector<Entry>& li) {
  std::map<std::string, Meta> out;
  for (const auto& [key, meta] : li) out.emplace(key, meta);
  return out;
}

// Keeps the order of the list; a test sorts the result itself unless the order is part of what it
// checks.
std::vector<std::string> keys(const std::vector<Entry>& li) {
  std::vector<std::string> out;
  for (const auto& [key, meta] : li) out.emplace_back(key);
  return out;
}

// The two ways to compare a tree with its cache, which must agree.
enum class Way { ScanThenDiff, InOnePass };

// A tree with its cache beside it (not inside, or the walk would see it).
struct Tree {
  // Must stay the first member: `dir` and `cache` are built from it, and members are initialised
  // in the order they are declared.
  TempDir tmp;
  std::string dir = tmp / "tree";
  // Tree does not make the folders hash/lang, so a first save starts without them.
  std::string cache = tmp / "hash/lang/en.yml";
  Way way = Way::ScanThenDiff;

  Tree() { ::mkdir(dir.c_str(), 0777); }
  explicit Tree(Way way) : Tree() { this->way = way; }
  void write(const std::string& rel, std::string_view data) const { tmp.write("tree/" + rel, data); }
  std::string path(const std::string& rel) const { return dir + "/" + rel; }
  // The Scan is a temporary that is gone on return, so the Diff has to hold its own copies of the
  // paths.
  Diff diff() const { return way == Way::InOnePass ? compare(dir, cache) : Scan::create(dir).diff(cache); }
};

class Comparison : public testing::TestWithParam<Way> {};
INSTANTIATE_TEST_SUITE_P(Ways, Comparison, testing::Values(Way::ScanThenDiff, Way::InOnePass),
                         [](const auto& info) { return info.param == Way::InOnePass ? "InOnePass" : "ScanThenDiff"; });

TEST_P(Comparison, EmptyTreeWithoutCacheSavesAnEmptyFile) {
  Tree t(GetParam());
  Diff d = t.diff();
  EXPECT_TRUE(d.changed.empty());
  EXPECT_TRUE(d.unchanged.empty());
  EXPECT_EQ(d.path, t.cache);
  d.save();
  EXPECT_EQ(t.tmp.read("hash/lang/en.yml"), "");
}

TEST(Scan, RecordsRegularFilesWithWholeSecondTimes) {
  Tree t;
  t.write("a.md", "alpha");
  t.write("sub/b.yml", "beta!");
  t.write(".hidden.md", "x");
  // The walk does not report a link as a regular file, so only a.md and sub/b.yml remain of the
  // four entries.
  ASSERT_EQ(::symlink("a.md", t.path("link.md").c_str()), 0);
  set_times(t.path("a.md"), {5, 0}, {1700000000, 999999999});

  Scan scan = Scan::create(t.dir);
  EXPECT_EQ(scan.dir, t.dir);
  ASSERT_EQ(scan.map.size(), 2u);
  // The 999999999 nanoseconds are cut off, not rounded up to the next second.
  EXPECT_EQ(scan.map.at("a.md"), (LenTs{1700000000, 5}));
  EXPECT_EQ(scan.map.at("sub/b.yml").len, 5u);
}

TEST(Scan, FilterDecidesWhichEntriesAreKept) {
  Tree t;
  t.write("a.md", "a");
  t.write("a.txt", "a");
  // Its name would pass the file rule; it stays out only because its folder is refused.
  t.write("skip/b.md", "b");
  auto filter = [](std::string_view name, walk::Type type) {
    return type == walk::Type::Dir ? name != "skip" : name.ends_with(".md");
  };
  Scan scan = Scan::create(t.dir, filter);
  ASSERT_EQ(scan.map.size(), 1u);
  EXPECT_TRUE(scan.map.contains("a.md"));
}

TEST_P(Comparison, FirstRunHashesEverythingAndSecondRunReadsNothing) {
  Tree t(GetParam());
  t.write("a.md", "alpha");
  // A cache line separates path and code with "#", so this path tests that the split finds the
  // right one.
  t.write("d/x#y.md", "hash mark in the name");
  t.write("big.md", std::string(40000, 'z'));

  Diff first = t.diff();
  EXPECT_TRUE(first.unchanged.empty());
  auto changed = as_map(first.changed);
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(changed.at("a.md").hash, hash_bytes("alpha"));
  EXPECT_EQ(changed.at("big.md").hash, hash_bytes(std::string(40000, 'z')));
  EXPECT_EQ(changed.at("d/x#y.md").len_ts.len, 21u);
  EXPECT_EQ(changed.at("a.md").len_ts.ts, static_cast<std::uint64_t>(stat_of(t.path("a.md")).st_mtim.tv_sec));
  first.save();

  // The count keeps running, so only its growth from here on means anything.
  auto opened = files_opened_for_hash();
  Diff second = t.diff();
  EXPECT_EQ(files_opened_for_hash(), opened);
  EXPECT_TRUE(second.changed.empty());
  EXPECT_EQ(as_map(second.unchanged), changed);
}

TEST_P(Comparison, ACopyOfTheDiffOutlivesTheOriginal) {
  Tree t(GetParam());
  t.write("a.md", "a");
  t.write("sub/b.md", "b");
  Diff copy;
  {
    Diff first = t.diff();
    // The keys are views, readable after `first` is gone only if the copy keeps their storage
    // alive too.
    copy = first;
  }
  copy.own("padding");  // the copy may add paths of its own
  auto got = keys(copy.changed);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a.md", "sub/b.md"}));
}

TEST(Files, MergeKeepsEveryFileOnceFromWholeBlocksAndTheRest) {
  Keys keys;
  std::vector<Files> parts(4);
  std::size_t n = 0;
  for (std::size_t part : {0, 1, 3}) {
    // The sizes are 2053, 1024, 0 and 7. Three whole blocks (3072 files) are taken over and the
    // remaining 5 + 7 are copied, which makes 3084. Part 2 stays empty, and part 1 ends exactly on
    // a block boundary, leaving no rest.
    const std::size_t count = part == 0 ? 2 * Files::k_block + 5 : part == 1 ? Files::k_block : 7;
    for (std::size_t i = 0; i < count; ++i) {
      Listed file;
      file.key = keys.add("f" + std::to_string(n++));
      parts[part].push_back(file);
    }
  }
  Files merged = Files::merge(parts);
  ASSERT_EQ(merged.size(), n);
  std::vector<std::string> got;
  for (std::size_t i = 0; i < merged.size(); ++i) got.emplace_back(merged[i].key);
  // Merging puts whole blocks before all the rests, so the order of the parts is not kept.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
  EXPECT_TRUE(std::binary_search(got.begin(), got.end(), "f" + std::to_string(n - 1)));
  for (const Files& part : parts) EXPECT_EQ(part.size(), 0u);
}

TEST(Scan, HashesAsTheStandardRoutineDoes) {
  // The digests xxhsum -H2 prints: high half first.
  auto from_hex = [](std::string_view hex) {
    u128 v = 0;
    // Takes lower-case digits only: "1f" gives 1 * 16 + 15 = 31.
    for (char c : hex) v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    return v;
  };
  EXPECT_EQ(hash_bytes(""), from_hex("99aa06d3014798d86001c324468d497f"));
  EXPECT_EQ(hash_bytes("abc"), from_hex("06b05ab6733a618578af5f94892f3950"));
  Tree t;
  t.write("abc", "abc");
  EXPECT_EQ(hash_file(t.path("abc")), hash_bytes("abc"));
}

TEST_P(Comparison, TouchedFileKeepsItsCachedTimeAndAccessTime) {
  Tree t(GetParam());
  t.write("a.md", "same");
  set_times(t.path("a.md"), {1000, 0}, {1600000000, 500});
  t.diff().save();

  // An access time ahead of the clock, so that reading the file leaves it.
  const time_t atime = ::time(nullptr) + 86400;
  set_times(t.path("a.md"), {atime, 123}, {1600000100, 700});
  // Same size but 100 seconds later, so the file is hashed; the equal hash makes it unchanged and
  // its time is set back.
  Diff d = t.diff();
  EXPECT_TRUE(d.changed.empty());
  ASSERT_EQ(d.unchanged.size(), 1u);
  EXPECT_EQ(d.unchanged[0].second, (Meta{{1600000000, 4}, hash_bytes("same")}));
  auto st = stat_of(t.path("a.md"));
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  // The cache holds whole seconds, so the time set back has no fraction.
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  EXPECT_EQ(st.st_atim.tv_sec, atime);
  EXPECT_EQ(st.st_atim.tv_nsec, 123);
}

TEST_P(Comparison, RewrittenFileIsChangedUnlessSizeAndSecondMatch) {
  Tree t(GetParam());
  t.write("new.md", "old text");
  t.write("same.md", "old text");
  set_times(t.path("new.md"), {1, 0}, {1600000000, 0});
  set_times(t.path("same.md"), {1, 0}, {1600000000, 0});
  t.diff().save();

  t.write("new.md", "new text, longer");
  // Same size and same whole second: taken as unchanged without reading it.
  t.write("same.md", "new text");
  set_times(t.path("same.md"), {1, 0}, {1600000000, 900});

  auto opened = files_opened_for_hash();
  Diff d = t.diff();
  EXPECT_EQ(files_opened_for_hash(), opened + 1);
  ASSERT_EQ(keys(d.changed), std::vector<std::string>{"new.md"});
  EXPECT_EQ(d.changed[0].second.hash, hash_bytes("new text, longer"));
  EXPECT_EQ(d.changed[0].second.len_ts.len, 16u);
  ASSERT_EQ(keys(d.unchanged), std::vector<std::string>{"same.md"});
  // This is the hash from the cache, not of the text now in the file, which shows that it was
  // carried over.
  EXPECT_EQ(d.unchanged[0].second.hash, hash_bytes("old text"));
}

TEST_P(Comparison, DeletedFileDropsOutOfTheCache) {
  Tree t(GetParam());
  t.write("a.md", "a");
  t.write("b.md", "b");
  t.diff().save();
  ::unlink(t.path("b.md").c_str());

  Diff d = t.diff();
  EXPECT_EQ(keys(d.unchanged), std::vector<std::string>{"a.md"});
  EXPECT_TRUE(d.changed.empty());
  d.save();
  std::string cache = t.tmp.read("hash/lang/en.yml");
  // rfind from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(cache.rfind("a.md#", 0), 0u) << cache;
  EXPECT_EQ(cache.find('\n'), std::string::npos) << cache;
}

TEST_P(Comparison, SavesSortedLinesWithoutFinalNewline) {
  Tree t(GetParam());
  t.write("b.md", "b");
  t.write("a.md", "a");
  t.write("epoch.md", "");
  set_times(t.path("epoch.md"), {0, 0}, {0, 0});
  set_times(t.path("a.md"), {0, 0}, {1700000000, 0});
  set_times(t.path("b.md"), {0, 0}, {1700000000, 0});
  Diff d = t.diff();
  d.save();
  std::string cache = t.tmp.read("hash/lang/en.yml");
  // The bytes before the hash are two varints: 80 E2 CF AA 06 is the time 1700000000 and 01 the
  // size. For epoch.md both are zero, and the explicit length keeps the string from ending at the
  // first zero byte.
  std::string expected = "a.md#" + enc66(std::string("\x80\xE2\xCF\xAA\x06\x01", 6) + varint_bytes(hash_bytes("a"))) +
                         "\n" + "b.md#" +
                         enc66(std::string("\x80\xE2\xCF\xAA\x06\x01", 6) + varint_bytes(hash_bytes("b"))) + "\n" +
                         "epoch.md#" + enc66(std::string("\0\0", 2) + varint_bytes(hash_bytes("")));
  EXPECT_EQ(cache, expected);
  EXPECT_EQ(cache.substr(cache.rfind('#') + 1, 1), "!");
}

TEST(Scan, LeavesOutFilesFromBefore1970) {
  Tree t;
  t.write("old.md", "x");
  // Any negative second count is skipped without a warning; 0 itself is still recorded.
  set_times(t.path("old.md"), {0, 0}, {-5, 0});
  EXPECT_TRUE(Scan::create(t.dir).map.empty());
}

TEST_P(Comparison, ReadsADamagedCacheAsFarAsItGoes) {
  Tree t(GetParam());
  for (auto name : {"a.md", "b.md", "c.md", "d.md", "e.md", "f#g.md"}) {
    // Each file holds its own name, so `line` can work out size and hash from the name alone. The
    // size fits in one varint byte because it is below 128.
    t.write(name, name);
    set_times(t.path(name), {0, 0}, {1600000000, 0});
  }
  auto line = [&](const std::string& name) {
    return name + "#" +
           enc66(std::string("\x80\xA0\xF8\xFA\x05", 5) + static_cast<char>(name.size()) +
                 varint_bytes(hash_bytes(name)));
  };
  std::string cache = "<<<<<<< ours\n" + line("c.md") + "\r\n" + line("a.md") + "  \t\n" + "=======\n" +
                      ">>>>>>> theirs\n" + "# note\n" + line("f#g.md") + "\n" + line("a.md") + "\n" + line("gone.md") +
                      "\n" + "b.md#bad code\n" + "\xff\xfe\n" + line("e.md");
  t.tmp.write("hash/lang/en.yml", cache);

  auto opened = files_opened_for_hash();
  Diff d = t.diff();
  // Compared unsorted: unchanged files come in the order of their cache lines. The second a.md
  // line adds nothing, and gone.md has no file.
  EXPECT_EQ(keys(d.unchanged), (std::vector<std::string>{"c.md", "a.md", "f#g.md"}));
  auto changed = keys(d.changed);
  std::sort(changed.begin(), changed.end());
  // b.md had a bad line; reading stopped before the line of e.md.
  EXPECT_EQ(changed, (std::vector<std::string>{"b.md", "d.md", "e.md"}));
  // Only b.md, d.md and e.md were read; d.md never had a line.
  EXPECT_EQ(files_opened_for_hash(), opened + 3);
}

// `compare` must fail with a missing-file error that names `path`.
template <class Compare>
void expect_missing_file(Compare compare, const std::string& path) {
  try {
    compare();
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

TEST(Scan, UnreadableFileFailsTheComparison) {
  Tree t;
  t.write("a.md", "a");
  // Creating the scan does not hash, so the file can vanish before diff first opens it.
  Scan scan = Scan::create(t.dir);
  ::unlink(t.path("a.md").c_str());
  expect_missing_file([&] { scan.diff(t.cache); }, t.path("a.md"));
}

// Each would be new on every run: its line would not read back as its own.
// What is wrong may be in a folder's name, for all its files, or past the
// first eight bytes of a name.
TEST_P(Comparison, NamesTheCacheCannotRecordAreLeftOutAndTheRestSettles) {
  Tree t(GetParam());
  for (const char* rel :
       {"a.md", "bad\xff.md", "line\nfeed.md", "#top.md", "<top.md", ">top.md", "dir/#in.md", "long-name-bad-\xff.md",
        "long-name-line\n.md", "long-name.md\xc3", "bad\xff/a.md", "bad\xff/b.md", "line\nfeed/a.md", "#dir/a.md",
        "dir/sub\xc3/a.md", "caf\xc3\xa9/cr\xc3\xa8me.md"}) {
    t.write(rel, "x");
  }
  const std::vector<std::string> recordable{"a.md", "caf\xc3\xa9/cr\xc3\xa8me.md", "dir/#in.md"};
  Diff first = t.diff();
  auto changed = keys(first.changed);
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, recordable);
  first.save();
  Diff second = t.diff();
  // A path whose line did not read back as its own would turn up here again.
  EXPECT_TRUE(second.changed.empty());
  EXPECT_EQ(second.unchanged.size(), recordable.size());
}

TEST_P(Comparison, CacheThatIsNoRegularFileFailsTheComparison) {
  Tree t(GetParam());
  t.write("a.md", "x");
  // Written only so that hash/lang exists, since mkfifo makes no parent folders.
  t.tmp.write("hash/lang/keep", "");
  ASSERT_EQ(::mkfifo(t.cache.c_str(), 0666), 0);
  try {
    t.diff();
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::string(e.what()), "read " + t.cache + ": not a regular file");
  }
}

TEST(Scan, SaveReportsAPathItCannotWrite) {
  Tree t;
  t.tmp.write("file", "");
  // A plain file stands where the path needs a folder, so the write fails whatever the user's
  // permissions.
  Diff d{{{"a.md", Meta{}}}, {}, t.tmp / "file/cache.yml"};
  EXPECT_THROW(d.save(), std::system_error);
}

}  // namespace
}  // namespace yarra::change
