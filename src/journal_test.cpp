/*
 * Runs fold_journal on a project as a kill would leave it and checks what the records say
 * afterwards. Each case saves old records for a.md, writes a journal and perhaps a file, folds,
 * then reads back both the language cache and the source map. Announcements come from
 * Journal::announce itself, while journaled lines are spelled out by hand, so the reader is held
 * to a format that does not move with the writer.
 */
#include "src/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/change/cache_index.h"
#include "lib/change/change.h"
#include "lib/change/hash.h"
#include "lib/codec/base64.h"
#include "tests/testkit/testkit.h"

namespace yarra {
namespace {

// Must agree with the literal 1 that opens the line in journaled() and with the zh.yml cache that
// Saved writes and reads.
constexpr std::uint32_t zh = 1;
const SourceRecord k_saved{0, "key the last save knew"};
// The two keys differ, so that record() tells whether the fold replaced the saved record or left
// it alone.
const SourceRecord k_new{0, "key of the new source"};
const std::string k_old_txt = "# 旧\n";
// Its time is 1, far from the time of a file written by the test, so a saved entry refreshed from
// the disk would not compare equal.
const change::Meta k_saved_meta{{1, k_old_txt.size()}, change::hash_bytes(k_old_txt)};

// An announcement carries no time, so `ts` stays 0 there; journaled() passes the time its line
// should show.
Written about(std::string_view txt, std::uint64_t ts = 0) {
  return {zh, "a.md", {{ts, txt.size()}, change::hash_bytes(txt)}};
}

std::string announced(std::string_view txt) {
  std::string line;
  Journal::announce(line, about(txt), k_new);
  return line;
}

// A line as the journal has always written it once a file is written.
std::string journaled(std::string_view txt, std::uint64_t ts) {
  // The 128-bit hash goes out as two hex numbers, high half first. The key is base64url, which has
  // neither tabs nor newlines, so it cannot split the line.
  const change::Meta meta = about(txt, ts).meta;
  return fmt::format("1\tYS5tZA\t{}\t{}\t{:x}\t{:x}\t0\t{}\n", ts, meta.len_ts.len,
                     static_cast<std::uint64_t>(meta.hash >> 64), static_cast<std::uint64_t>(meta.hash),
                     codec::base64url_encode(k_new.txt_key));
}

// A project whose last save knew zh/a.md with the old text, from k_saved.
struct Saved {
  testkit::TempDir dir;
  Saved() {
    change::Diff cache;
    cache.path = dir / ".yarran/hash/lang/zh.yml";
    cache.unchanged.emplace_back("a.md", k_saved_meta);
    fsio::create_dirs(dir / ".yarran/hash/lang");
    cache.save();
    SourceMap src(dir / ".yarran/src.yml");
    src.map()["a.md"][zh] = k_saved;
    fsio::replace_file(src.path, src.dump(), false);
  }
  // What the cache knows of a.md. An empty result is unequal to every Meta, so a lost entry fails
  // the comparison instead of reading a line that is not there.
  std::optional<change::Meta> known() const {
    const auto cache = change::CacheIndex::read(dir / ".yarran/hash/lang/zh.yml", 0);
    const std::uint32_t line = cache.find("a.md", change::key_hash("a.md"));
    if (line == change::CacheIndex::k_none) return std::nullopt;
    return cache.lines()[line].meta;
  }
  // The record is copied out, because the map it was found in ends with this call.
  std::optional<SourceRecord> record() const {
    const SourceMap src = SourceMap::load(dir / ".yarran/src.yml");
    const SourceRecord* found = src.find("a.md", zh);
    return found ? std::optional(*found) : std::nullopt;
  }
};

// What the next run folds of a journal a kill left, by what the file holds
// now: an announced text counts only when the file holds exactly that
// text; a journaled line counts without the file being read.
TEST(FoldJournal, AnnouncedTextsCountOnlyWhenTheFileHoldsThem) {
  // Where the expected size, hash and time come from: the last save, the file as it is now, or the
  // journaled line itself.
  enum class Known { Saved, OnDisk, Line };
  struct Case {
    const char* name;
    std::string journal;
    std::optional<std::string> on_disk;  // zh/a.md, or none
    Known known;
    change::Meta line = {};  // Known::Line
    std::string folder = "zh";
  };
  const std::string fresh = "# 新\n\nNew text, written before the kill.\n";
  const std::string second = "# 新\n\nWritten again by the same run.\n";
  // The edited text has the size of the announced one, so the hash has to tell them apart. The
  // torn line lacks just its newline: all its fields are there and the file holds the text, yet it
  // must not count. Where the second text is announced ahead of the first one's line, that later
  // line must not cancel the announcement.
  const Case cases[] = {
      {"announced, the file holds it", announced(fresh), fresh, Known::OnDisk},
      {"announced, the write never happened", announced(fresh), k_old_txt, Known::Saved},
      {"announced, edited since to a text of the same size", announced(fresh), std::string(fresh.size(), 'x'),
       Known::Saved},
      {"announced, the file is gone", announced(fresh), std::nullopt, Known::Saved},
      {"announced line torn by the kill", announced(fresh).substr(0, announced(fresh).size() - 1), fresh, Known::Saved},
      {"journaled line of the current format, the file gone", journaled(fresh, 1700000000), std::nullopt, Known::Line,
       about(fresh, 1700000000).meta},
      {"announced then journaled, the file gone", announced(fresh) + journaled(fresh, 7), std::nullopt, Known::Line,
       about(fresh, 7).meta},
      {"written twice, the second never journaled", journaled(fresh, 7) + announced(second), second, Known::OnDisk},
      {"written twice, announced ahead of the first's line", announced(fresh) + announced(second) + journaled(fresh, 7),
       second, Known::OnDisk},
      {"written twice, the second never happened", journaled(fresh, 7) + announced(second), fresh, Known::Line,
       about(fresh, 7).meta},
      {"announced into a folder not named by its code", announced(fresh), fresh, Known::OnDisk, {}, "zh-cn"},
  };
  for (const Case& c : cases) {
    // A new project for each case, since a fold changes the records and removes the journal.
    Saved saved;
    // The file moves to the other folder, while known() still reads zh.yml: the records are keyed
    // by code.
    if (c.folder != "zh") saved.dir.write(".yarran/lang.yml", "zh: " + c.folder + "\n");
    const std::string file = c.folder + "/a.md";
    if (c.on_disk) saved.dir.write(file, *c.on_disk);
    saved.dir.write(".yarran/journal", c.journal);

    fold_journal(saved.dir.path());
    // The journal goes even when nothing in it counted.
    EXPECT_FALSE(saved.dir.exists(".yarran/journal")) << c.name;
    switch (c.known) {
      case Known::Saved:
        EXPECT_EQ(saved.known(), k_saved_meta) << c.name;
        EXPECT_EQ(saved.record(), k_saved) << c.name;
        break;
      case Known::OnDisk: {
        // The announcement has no time to expect, so it is taken from the file, in whole seconds.
        struct stat st {};
        ASSERT_EQ(::stat((saved.dir / file).c_str(), &st), 0) << c.name;
        const change::Meta meta{{static_cast<std::uint64_t>(st.st_mtim.tv_sec), c.on_disk->size()},
                                change::hash_bytes(*c.on_disk)};
        EXPECT_EQ(saved.known(), meta) << c.name;
        EXPECT_EQ(saved.record(), k_new) << c.name;
        break;
      }
      case Known::Line:
        // The time is the line's own, 7 for example, even where the file is there with a later
        // one.
        EXPECT_EQ(saved.known(), c.line) << c.name;
        EXPECT_EQ(saved.record(), k_new) << c.name;
        break;
    }
  }
}

}  // namespace
}  // namespace yarra
