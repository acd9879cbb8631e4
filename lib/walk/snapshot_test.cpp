#include "lib/walk/snapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/fsio/fsio.h"
#include "tests/testkit/walk_fixture.h"

namespace yarra::walk {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

constexpr std::string_view k_key = "folders; md";

std::int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// A tree in a git work tree with rules at every level that decides what
// the walk keeps: above the root, the repository's and the user's, and in
// folders of the tree.
class Snapshots : public WalkFixture {
 protected:
  void SetUp() override {
    WalkFixture::SetUp();
    make_git();
    tmp_.write(".ignore", "old.md\n");
    tmp_.write("p/.git/info/exclude", "bak.md\n");
    tmp_.write("home/.config/git/ignore", "swp.md\n");
    for (const char* rel :
         {"a.md", "b.txt", "swp.md", "docs/c.md", "docs/bak.md", "docs/deep/d.md", "docs/deep/e.md", "docs/deep/old.md",
          "gone/f.md", "keep/g.md", "keep/hidden.md", "keep/sub/i.md", "keep/sub/hidden.md"}) {
      write(rel);
    }
    write("keep/.gitignore", "hidden.md\n");
    opt_.filter = [](std::string_view name, Type type) { return type == Type::Dir || name.ends_with(".md"); };
  }

  // Every folder's times set far back: a change now gives it other times
  // whatever the clock's tick.
  void age() const {
    const timespec times[2] = {{1577836800, 0}, {1577836800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, root().c_str(), times, 0), 0);
    for (const auto& e : fs::recursive_directory_iterator(root())) {
      if (e.is_directory() && !e.is_symlink()) {
        ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), times, 0), 0);
      }
    }
  }

  // Takes, saves and loads back a snapshot of the tree as it is, which
  // counts as taken `later` after now.
  Snapshot snapshot(std::int64_t later = 10'000'000'000) const {
    Snapshot::take(root(), opt_, k_key, now_ns() + later).save(tmp_ / "snapshot");
    auto loaded = Snapshot::load(tmp_ / "snapshot", k_key);
    EXPECT_TRUE(loaded);
    return loaded ? std::move(*loaded) : Snapshot{};
  }

  // The kept paths of a walk from `since`, and what it read and replayed.
  std::pair<Paths, Stats> walk_from(const Snapshot& since) const {
    Options opt = opt_;
    opt.since = &since;
    std::vector<Paths> by_worker(worker_count(opt));
    Stats stats = walk(root(), opt, [&](const Found& f) {
      by_worker[f.worker].push_back(f.entry.rel + (f.entry.type == Type::Dir ? "/" : ""));
    });
    Paths out;
    for (auto& part : by_worker) out.insert(out.end(), part.begin(), part.end());
    std::sort(out.begin(), out.end());
    return {out, stats};
  }

  Options opt_;
};

TEST_F(Snapshots, UnchangedTreeIsListedWithoutReadingAFolder) {
  age();
  const Snapshot since = snapshot();
  const Paths full = paths(root(), opt_);
  EXPECT_EQ(full, (Paths{"a.md", "docs/", "docs/c.md", "docs/deep/", "docs/deep/d.md", "docs/deep/e.md", "gone/",
                         "gone/f.md", "keep/", "keep/g.md", "keep/sub/", "keep/sub/i.md"}));
  auto [got, stats] = walk_from(since);
  EXPECT_EQ(got, full);
  EXPECT_EQ(stats.read, 0u);
  EXPECT_EQ(stats.replayed, 6u);

  // A snapshot taken again from this one records the same.
  Options again = opt_;
  again.since = &since;
  Snapshot::take(root(), again, k_key, now_ns() + 10'000'000'000).save(tmp_ / "again");
  EXPECT_EQ(fsio::read_file(tmp_ / "again"), fsio::read_file(tmp_ / "snapshot"));
}

// A sorted cache is read fastest in that order: read or listed from a
// record, a folder's entries come one after another on one thread, by name.
TEST_F(Snapshots, FolderEntriesComeTogetherInNameOrder) {
  for (int i = 0; i < 40; ++i) write("many/" + std::to_string((i * 17) % 40) + (i % 3 ? ".md" : "/x.md"));
  age();
  const Snapshot since = snapshot();
  for (const Snapshot* from : {static_cast<const Snapshot*>(nullptr), &since}) {
    Options opt = opt_;
    opt.since = from;
    std::vector<std::vector<std::string>> by_worker(worker_count(opt));
    walk(root(), opt, [&](const Found& f) { by_worker[f.worker].push_back(f.entry.rel); });
    for (const auto& seq : by_worker) {
      std::map<std::string, std::vector<std::string>> runs;  // folder -> its names, as they came
      std::string last_folder = "\n";
      for (const std::string& rel : seq) {
        const auto slash = rel.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash);
        if (folder != last_folder) {
          ASSERT_FALSE(runs.contains(folder)) << folder << " came apart";
        }
        last_folder = folder;
        runs[folder].push_back(rel.substr(slash + 1));
      }
      for (const auto& [folder, names] : runs) {
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << folder << (from ? " from the record" : " read");
      }
    }
  }
}

// The bytes of a snapshot with `body` changed, its checksum made to fit.
std::string resealed(std::string bytes, const std::function<void(std::string& body)>& change) {
  const std::size_t head = std::string_view("yarra-dirs 1\n").size();
  std::string body = bytes.substr(head + 8);
  change(body);
  std::uint64_t sum = XXH3_64bits(body.data(), body.size());
  for (int i = 0; i < 8; ++i) bytes[head + i] = static_cast<char>(sum >> (8 * i));
  return bytes.substr(0, head + 8) + body;
}

// A record whose entries are out of name order, as an older walk may have
// left it, still gives them in name order; a name with a "/" in it is no
// record at all, however whole its checksum.
TEST_F(Snapshots, RecordOutOfOrderIsListedInNameOrder) {
  age();
  snapshot();
  const std::string whole = fsio::read_file(tmp_ / "snapshot");
  // The root's first two entries, the file a.md and the folder docs
  // (type, child, length, name, NUL), change places.
  const std::string file{'\0', '\x04', 'a', '.', 'm', 'd', '\0'};
  const auto at = whole.find(file);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(whole.substr(at + file.size() + 2, 6), (std::string{'\x04', 'd', 'o', 'c', 's', '\0'}));
  fsio::write_file(tmp_ / "swapped", resealed(whole, [&](std::string& body) {
                     const auto in_body = at - (whole.size() - body.size());
                     const std::string dir = body.substr(in_body + file.size(), 8);
                     body.replace(in_body, file.size() + dir.size(), dir + file);
                   }));
  auto swapped = Snapshot::load(tmp_ / "swapped", k_key);
  ASSERT_TRUE(swapped);
  Options opt = opt_;
  opt.since = &*swapped;
  opt.threads = 1;
  Paths order;
  const Stats stats = walk(root(), opt, [&](const Found& f) { order.push_back(f.entry.rel); });
  EXPECT_EQ(stats.read, 0u);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(Paths(order.begin(), order.begin() + 2), (Paths{"a.md", "docs"}));
  EXPECT_EQ(walk_from(*swapped).first, paths(root(), opt_));

  fsio::write_file(tmp_ / "slash",
                   resealed(whole, [&](std::string& body) { body[at - (whole.size() - body.size()) + 3] = '/'; }));
  EXPECT_EQ(Snapshot::load(tmp_ / "slash", k_key), std::nullopt);
}

// Folders changed within a second of the snapshot may change again with
// the same times: they are read next time, and so is a tree whose rules
// or root are not those of the snapshot.
TEST_F(Snapshots, RecentFoldersAndOtherRulesAreRead) {
  const Snapshot fresh = snapshot(0);
  EXPECT_EQ(walk_from(fresh).second.replayed, 0u);

  age();
  const Snapshot since = snapshot();
  EXPECT_EQ(Snapshot::load(tmp_ / "snapshot", "other filter"), std::nullopt);
  fs::copy(root(), tmp_ / "copy", fs::copy_options::recursive);
  Options opt = opt_;
  opt.since = &since;
  EXPECT_EQ(walk(tmp_ / "copy", opt, [](const Found&) {}).replayed, 0u);
}

class SnapshotChanges;

struct Change {
  const char* what;
  std::function<void(const SnapshotChanges&)> apply;
  const char* seen;  // a path that the walk must now keep ("+") or no longer keep ("-")
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.what; }

class SnapshotChanges : public Snapshots, public testing::WithParamInterface<Change> {
 public:
  void apply() const { GetParam().apply(*this); }
  // The path of `rel` in the tree, and writes there and beside the tree.
  std::string at(const std::string& rel) const { return root() + "/" + rel; }
  void put(const std::string& rel, std::string_view data = "x") const { write(rel, data); }
  void put_beside(const std::string& rel, std::string_view data) const { tmp_.write(rel, data); }
};

// Whatever changed, the walk from the snapshot keeps what a full walk keeps.
TEST_P(SnapshotChanges, AreNeverMissed) {
  age();
  const Snapshot since = snapshot();
  apply();
  const Paths full = paths(root(), opt_);
  const std::string seen = GetParam().seen;
  const bool kept = std::find(full.begin(), full.end(), seen.substr(1)) != full.end();
  ASSERT_EQ(kept, seen[0] == '+') << "the change does not show in a full walk";
  EXPECT_EQ(walk_from(since).first, full);
}

const Change k_changes[] = {
    {"FileAdded", [](const auto& t) { t.put("docs/deep/new.md"); }, "+docs/deep/new.md"},
    {"FileRemoved", [](const auto& t) { ::unlink(t.at("docs/deep/e.md").c_str()); }, "-docs/deep/e.md"},
    {"FileRenamed", [](const auto& t) { fs::rename(t.at("docs/deep/d.md"), t.at("docs/deep/r.md")); },
     "+docs/deep/r.md"},
    {"FolderAdded", [](const auto& t) { t.put("docs/new/n.md"); }, "+docs/new/n.md"},
    {"FolderRenamed", [](const auto& t) { fs::rename(t.at("docs/deep"), t.at("docs/moved")); }, "+docs/moved/d.md"},
    {"FolderRemoved", [](const auto& t) { fs::remove_all(t.at("gone")); }, "-gone/f.md"},
    {"FolderReplacedByAFile",
     [](const auto& t) {
       fs::remove_all(t.at("docs/deep"));
       t.put("docs/deep");
     },
     "-docs/deep/d.md"},
    {"FolderReplacedByASymlink",
     [](const auto& t) {
       fs::remove_all(t.at("docs/deep"));
       fs::create_directory_symlink("../keep/sub", t.at("docs/deep"));
     },
     "-docs/deep/d.md"},
    {"FolderSwappedForAnotherOfTheSameName",
     [](const auto& t) {
       fs::rename(t.at("keep/sub"), t.at("sub"));
       fs::rename(t.at("docs/deep"), t.at("keep/sub"));
     },
     "+keep/sub/d.md"},
    {"IgnoreFileEditedInPlace", [](const auto& t) { t.put("keep/.gitignore", "g.md\n"); }, "+keep/sub/hidden.md"},
    {"IgnoreFileAdded", [](const auto& t) { t.put("docs/.gitignore", "d.md\n"); }, "-docs/deep/d.md"},
    {"IgnoreFileRemoved", [](const auto& t) { ::unlink(t.at("keep/.gitignore").c_str()); }, "+keep/sub/hidden.md"},
    {"IgnoreFileAboveTheRootEdited", [](const auto& t) { t.put_beside(".ignore", "a.md\n"); }, "+docs/deep/old.md"},
    {"RepositoryExcludesEdited", [](const auto& t) { t.put(".git/info/exclude", ""); }, "+docs/bak.md"},
    {"GlobalExcludesEdited", [](const auto& t) { t.put_beside("home/.config/git/ignore", ""); }, "+swp.md"},
    {"GlobalExcludesMoved",
     [](const auto& t) {
       t.put_beside("home/.gitconfig", "[core]\n\texcludesFile = ~/mine\n");
       t.put_beside("home/mine", "c.md\n");
     },
     "-docs/c.md"},
    {"WorkTreeGone", [](const auto& t) { fs::remove_all(t.at(".git")); }, "+keep/hidden.md"},
};

INSTANTIATE_TEST_SUITE_P(Walk, SnapshotChanges, testing::ValuesIn(k_changes),
                         [](const auto& info) { return std::string(info.param.what); });

// Anything but a whole snapshot of this version for this key is no
// snapshot: the walk then reads every folder.
TEST_F(Snapshots, DamagedSnapshotsAreNotLoaded) {
  age();
  snapshot();
  const std::string whole = fsio::read_file(tmp_ / "snapshot");
  const std::string path = tmp_ / "bad";
  auto refused = [&](const std::string& bytes) {
    fsio::write_file(path, bytes);
    std::string why;
    const bool refused = !Snapshot::load(path, k_key, &why);
    EXPECT_FALSE(why.empty());
    return refused;
  };
  for (std::size_t len = 0; len < whole.size(); ++len) EXPECT_TRUE(refused(whole.substr(0, len))) << len;
  for (std::size_t at = 0; at < whole.size(); at += 7) {
    std::string flipped = whole;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x20);
    EXPECT_TRUE(refused(flipped)) << at;
  }
  EXPECT_TRUE(refused(whole + "x"));
  std::string old = whole;
  old[std::string_view("yarra-dirs ").size()] = '0';
  EXPECT_TRUE(refused(old));
  EXPECT_EQ(Snapshot::load(tmp_ / "missing", k_key), std::nullopt);
  EXPECT_TRUE(Snapshot::load(tmp_ / "snapshot", k_key));
}

}  // namespace
}  // namespace yarra::walk
