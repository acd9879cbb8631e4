#include "lib/walk/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "lib/fsio/fsio.h"
#include "lib/par/par.h"
#include "lib/walk/git_paths.h"
#include "lib/walk/ignore.h"
#include "lib/walk/listing.h"
#include "lib/walk/record.h"
#include "lib/walk/snapshot.h"
#include "lib/walk/work_queue.h"

namespace yarra::walk {
namespace {

// About what one thread lists in the time it takes to start another.
constexpr std::size_t k_entries_per_helper = 500;

// The ignore files of one directory, linked to those of its parent.
struct Level {
  std::shared_ptr<const Level> parent;
  // A path below the walk root becomes relative to this directory by
  // dropping its first `strip` bytes and putting `prefix` in front.
  std::string prefix;
  std::size_t strip = 0;
  Rules dot_ignore;
  Rules git_ignore;
};

using LevelPtr = std::shared_ptr<const Level>;

struct Job {
  std::string rel;
  LevelPtr level;
  std::uint32_t was = Snapshot::k_none;  // its folder in the snapshot walked since
};

class Walker {
 public:
  Walker(int root_fd, std::size_t root_len, const Options& opt, const Visit& visit, Recording* rec)
      : root_fd_(root_fd), root_len_(root_len), filter_(opt.filter), report_(opt.report), visit_(visit), rec_(rec) {}

  // Reads the rules that apply from outside the tree at `abs_root`, and
  // takes their fingerprint.
  LevelPtr outer_rules(const std::string& abs_root);

  // The snapshot to list unchanged folders from, if it fits this walk;
  // gives the first job's folder in it.
  std::uint32_t replay_from(const Snapshot* since);

  // Lists one directory, calls the visitor for its kept entries, and adds
  // the directories to enter to `more`. Gives the number of entries listed.
  std::size_t run(const Job& job, unsigned worker, std::vector<Job>& more);

  std::uint64_t fingerprint() const { return fingerprint_; }
  Stats stats() const { return {read_.load(), replayed_.load()}; }

 private:
  // `scratch` holds paths made relative to an outer ignore file: one
  // buffer per directory listed rather than an allocation per entry.
  Verdict decide(const Level* level, const std::string& rel, std::string_view name, bool is_dir,
                 std::string& scratch) const;

  // The rules of the directory `fd` on top of `job.level`, and the hash of
  // its ignore files.
  LevelPtr level_of(const Job& job, int fd, bool has_ignore, bool has_gitignore, std::uint64_t& hash) const;

  // Whether a folder with the stamp `s` can be recorded as clean.
  bool settled(const Stamp& s) const;

  // A directory that is gone or is no directory any more was removed or
  // replaced while the walk ran: there is nothing to miss.
  void problem(const std::string& rel, int err) const {
    if (report_ && err != ENOENT && err != ENOTDIR && err != ELOOP) report_({rel, err});
  }

  int root_fd_;
  std::size_t root_len_;  // the root as given with a "/" after it
  const Filter& filter_;
  const Report& report_;
  const Visit& visit_;
  Recording* rec_;
  const Snapshot* since_ = nullptr;
  std::uint64_t fingerprint_ = 0;
  // Folder stamps count only on a file system known to keep them, and not
  // below a mount point inside the tree.
  bool stamps_hold_ = false;
  std::uint64_t root_dev_ = 0;
  bool in_git_ = false;
  std::string repo_prefix_;  // the walk root relative to the work-tree root, "/" at the end
  Rules exclude_;
  Rules global_;
  bool has_repo_rules_ = false;  // exclude_ or global_ has rules
  // Counted once a folder by every worker: away from the fields above,
  // which every worker reads for every folder.
  alignas(64) std::atomic<std::size_t> read_{0};
  std::atomic<std::size_t> replayed_{0};
};

Rules rules_at(const std::string& path, std::uint64_t& hash) {
  hash = 0;
  auto slash = path.find_last_of('/');
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  Rules rules = Rules::read(fd, path.c_str() + slash + 1, &hash);
  ::close(fd);
  return rules;
}

// What is known of one ignore file, for a fingerprint.
void note(std::string& seen, std::string_view path, std::uint64_t hash) {
  seen.append(path).push_back('\0');
  seen.append(std::to_string(hash)).push_back('\0');
}

std::uint64_t mix(std::uint64_t dot_ignore, std::uint64_t git_ignore) {
  return dot_ignore * 0x9E3779B97F4A7C15ULL + git_ignore;
}

LevelPtr Walker::outer_rules(const std::string& abs_root) {
  std::string seen = abs_root + '\0';
  auto work_root = work_tree_root(abs_root);
  in_git_ = work_root.has_value();
  if (in_git_) {
    if (*work_root != abs_root) {
      repo_prefix_ = abs_root.substr(work_root->size() + (*work_root == "/" ? 0 : 1)) + "/";
    }
    note(seen, *work_root, 0);
    std::uint64_t hash = 0;
    const std::string exclude = exclude_file(*work_root);
    exclude_ = rules_at(exclude, hash);
    note(seen, exclude, hash);
    if (auto global = global_excludes_file(); !global.empty()) {
      global_ = rules_at(global, hash);
      note(seen, global, hash);
    }
    has_repo_rules_ = !exclude_.empty() || !global_.empty();
  }

  // The ancestors of the root, outermost first: .ignore files all the way
  // up, .gitignore files from the work-tree root down.
  std::vector<std::string> ancestors;
  for (std::string at = abs_root; at != "/";) {
    auto slash = at.find_last_of('/');
    at = slash == 0 ? "/" : at.substr(0, slash);
    ancestors.push_back(at);
  }
  LevelPtr level;
  for (auto dir = ancestors.rbegin(); dir != ancestors.rend(); ++dir) {
    int fd = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      note(seen, *dir, ~0ULL);
      continue;
    }
    auto next = std::make_shared<Level>();
    std::uint64_t dot = 0;
    std::uint64_t git = 0;
    next->dot_ignore = Rules::read(fd, ".ignore", &dot);
    bool in_repo = in_git_ && dir->size() >= work_root->size();
    if (in_repo) next->git_ignore = Rules::read(fd, ".gitignore", &git);
    ::close(fd);
    note(seen, *dir, mix(dot, git));
    if (next->dot_ignore.empty() && next->git_ignore.empty()) continue;
    next->prefix = abs_root.substr(*dir == "/" ? 1 : dir->size() + 1) + "/";
    next->parent = level;
    level = std::move(next);
  }
  fingerprint_ = XXH3_64bits(seen.data(), seen.size());
  return level;
}

// File systems that change a folder's modification and change times with
// every entry added, removed or renamed, and give its listing from the
// folder itself. Network and user-space file systems may not.
bool keeps_folder_stamps(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<std::uint32_t>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
      return true;
    default: return false;
  }
}

bool stamp_of(int fd, Stamp& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  out.mtime_ns = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  out.ctime_ns = st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec;
  return true;
}

std::uint32_t Walker::replay_from(const Snapshot* since) {
  Stamp root;
  if (rec_ && stamp_of(root_fd_, root)) {
    stamps_hold_ = keeps_folder_stamps(root_fd_);
    root_dev_ = root.dev;
  }
  if (!since || since->size() == 0 || since->fingerprint() != fingerprint_) return Snapshot::k_none;
  since_ = since;
  return 0;
}

bool Walker::settled(const Stamp& s) const {
  if (!stamps_hold_ || s.dev != root_dev_) return false;
  // A change within the same tick of the file system's clock as the stamp
  // leaves the stamp as it is: the tick must be over before the snapshot
  // was begun. Ticks are far below a second on the file systems above,
  // but a second whole where stamps hold whole seconds only.
  constexpr std::int64_t k_second = 1'000'000'000;
  const bool whole_seconds = s.mtime_ns % k_second == 0 && s.ctime_ns % k_second == 0;
  const std::int64_t before = rec_->now_ns - (whole_seconds ? 2 : 1) * k_second;
  return s.mtime_ns < before && s.ctime_ns < before;
}

Verdict Walker::decide(const Level* level, const std::string& rel, std::string_view name, bool is_dir,
                       std::string& scratch) const {
  auto relative = [&](const Level* at) -> std::string_view {
    if (at->prefix.empty()) return std::string_view(rel).substr(at->strip);
    scratch.assign(at->prefix).append(rel);
    return scratch;
  };
  // A .ignore file anywhere outranks every git rule; deeper files outrank
  // shallower ones.
  for (const Level* at = level; at; at = at->parent.get()) {
    if (at->dot_ignore.empty()) continue;
    if (auto v = at->dot_ignore.match(relative(at), name, is_dir); v != Verdict::None) return v;
  }
  if (!in_git_) return Verdict::None;
  for (const Level* at = level; at; at = at->parent.get()) {
    if (at->git_ignore.empty()) continue;
    if (auto v = at->git_ignore.match(relative(at), name, is_dir); v != Verdict::None) return v;
  }
  if (!has_repo_rules_) return Verdict::None;
  scratch.assign(repo_prefix_).append(rel);
  if (auto v = exclude_.match(scratch, name, is_dir); v != Verdict::None) return v;
  return global_.match(scratch, name, is_dir);
}

LevelPtr Walker::level_of(const Job& job, int fd, bool has_ignore, bool has_gitignore, std::uint64_t& hash) const {
  hash = 0;
  if (!has_ignore && !(in_git_ && has_gitignore)) return job.level;
  auto next = std::make_shared<Level>();
  std::uint64_t dot = 0;
  std::uint64_t git = 0;
  if (has_ignore) next->dot_ignore = Rules::read(fd, ".ignore", &dot);
  if (in_git_ && has_gitignore) next->git_ignore = Rules::read(fd, ".gitignore", &git);
  hash = mix(dot, git);
  if (next->dot_ignore.empty() && next->git_ignore.empty()) return job.level;
  next->strip = job.rel.empty() ? 0 : job.rel.size() + 1;
  next->parent = job.level;
  return next;
}

Type type_of(int dir_fd, const char* name, unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return Type::File;
    case DT_DIR: return Type::Dir;
    case DT_LNK: return Type::Symlink;
    case DT_UNKNOWN: break;
    default: return Type::Other;
  }
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Type::Other;
  if (S_ISREG(st.st_mode)) return Type::File;
  if (S_ISDIR(st.st_mode)) return Type::Dir;
  if (S_ISLNK(st.st_mode)) return Type::Symlink;
  return Type::Other;
}

// The recorded subfolders of a folder, by name.
class Children {
 public:
  Children(const Snapshot* since, const Snapshot::Folder* was) {
    if (!was) return;
    auto entries = since->kept(*was);
    for (Snapshot::Kept kept; entries.next(kept);) {
      if (kept.child != Snapshot::k_none) by_name_.emplace_back(kept.name, kept.child);
    }
    if (!was->sorted) std::sort(by_name_.begin(), by_name_.end());
  }
  std::uint32_t find(std::string_view name) const {
    auto it = std::lower_bound(by_name_.begin(), by_name_.end(), std::pair{name, std::uint32_t{0}});
    return it != by_name_.end() && it->first == name ? it->second : Snapshot::k_none;
  }

 private:
  std::vector<std::pair<std::string_view, std::uint32_t>> by_name_;
};

std::size_t Walker::run(const Job& job, unsigned worker, std::vector<Job>& more) {
  // A folder with the stamp its clean record has holds the recorded
  // entries: they are not read again.
  const Snapshot::Folder* was = job.was != Snapshot::k_none ? &since_->folder(job.was) : nullptr;
  // One that may be is opened only as a place to look up its files from,
  // which costs less than opening it for reading; it is opened for reading
  // when its entries must be read after all.
  const bool place_only = was && was->clean;
  const char* where = job.rel.empty() ? "." : job.rel.c_str();
  fsio::Fd fd_owner(::openat(root_fd_, where, (place_only ? O_PATH : O_RDONLY) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const int fd = fd_owner.get();
  if (fd < 0) {
    problem(job.rel, errno);
    return 0;
  }
  auto read_listing = [&] {
    if (!place_only) return Listed::read(fd);
    fsio::Fd readable(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.get() < 0) {
      Listed failed;
      failed.err = errno;
      return failed;
    }
    return Listed::read(readable.get());
  };

  Stamp stamp;
  const bool stamped = (was || rec_) && stamp_of(fd, stamp);
  bool replay = was && was->clean && stamped && stamp == was->stamp;
  bool troubled = false;  // something left out: the folder is read next time
  auto trouble = [&](const std::string& rel, int err) {
    troubled = true;
    problem(rel, err);
  };

  // The whole listing first: the directory's ignore files apply to all of it.
  Listed listed;
  if (!replay) listed = read_listing();
  const bool has_ignore = replay ? was->has_ignore : listed.has_ignore;
  const bool has_gitignore = replay ? was->has_gitignore : listed.has_gitignore;
  std::uint64_t ignore_hash = 0;
  LevelPtr level = level_of(job, fd, has_ignore, has_gitignore, ignore_hash);
  // What was recorded here and below was decided by the rules of then.
  const bool same_rules = was && ignore_hash == was->ignore_hash;
  if (replay && !same_rules) {
    replay = false;
    listed = read_listing();
  }
  if (!replay && listed.err != 0) trouble(job.rel, listed.err);
  (replay ? replayed_ : read_).fetch_add(1, std::memory_order_relaxed);

  Seen* seen = nullptr;
  if (rec_) {
    seen = &rec_->seen[worker].folders.emplace_back();
    seen->rel = job.rel;
    seen->folder.stamp = stamp;
    seen->folder.ignore_hash = ignore_hash;
    seen->folder.has_ignore = has_ignore;
    seen->folder.has_gitignore = has_gitignore;
  }

  // The folder's path is made once; each entry's name replaces the last.
  Entry entry;
  entry.rel.reserve(job.rel.size() + 64);
  entry.rel.assign(job.rel);
  if (!job.rel.empty()) entry.rel.push_back('/');
  const std::size_t folder_len = entry.rel.size();
  bool first = true;
  auto set_rel = [&](std::string_view name) {
    entry.rel.resize(folder_len);
    entry.rel.append(name);
  };
  // Visits the entry whose path set_rel() has just made; `name` is the
  // end of that path.
  auto keep = [&](const char* name, Type type, std::uint32_t child) {
    entry.type = type;
    if (root_len_ + entry.rel.size() >= PATH_MAX) return trouble(entry.rel, ENAMETOOLONG);
    if (type == Type::Dir) more.push_back({entry.rel, level, child});
    if (seen) {
      seen->kept.push_back(static_cast<char>(type));
      seen->kept.append(entry.rel, folder_len).push_back('\0');
      ++seen->folder.count;
    }
    visit_(Found{entry, fd, name, worker, folder_len, first});
    first = false;
  };

  // Entries go out in name order, in which a cache of the tree lists a
  // folder's files in a row. A record holds them so, unless an older walk
  // took it.
  std::size_t count = 0;
  if (replay) {
    auto entries = since_->kept(*was);
    auto replay_one = [&](const Snapshot::Kept& k) {
      set_rel(k.name);
      keep(k.name.data(), k.type, k.child);
    };
    if (was->sorted) {
      for (Snapshot::Kept k; entries.next(k);) replay_one(k);
    } else {
      std::vector<Snapshot::Kept> kept;
      for (Snapshot::Kept k; entries.next(k);) kept.push_back(k);
      std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
      for (const auto& k : kept) replay_one(k);
    }
    count = was->count;
  } else {
    const Children children(same_rules ? since_ : nullptr, same_rules ? was : nullptr);
    std::string scratch;
    std::sort(listed.items.begin(), listed.items.end(),
              [&](const Listed::Item& a, const Listed::Item& b) { return listed.name(a) < listed.name(b); });
    for (const Listed::Item& item : listed.items) {
      const std::string_view name = listed.name(item);
      const Type type = type_of(fd, name.data(), item.d_type);
      if (filter_ && !filter_(name, type)) continue;
      set_rel(name);
      const bool is_dir = type == Type::Dir;
      if ((level || has_repo_rules_) && decide(level.get(), entry.rel, name, is_dir, scratch) == Verdict::Ignore)
        continue;
      keep(name.data(), type, is_dir ? children.find(name) : Snapshot::k_none);
    }
    count = listed.items.size();
  }
  if (seen) seen->folder.clean = stamped && !troubled && settled(stamp);
  return count;
}

std::optional<std::string> absolute(const std::string& root) {
  char buf[PATH_MAX];
  if (!::realpath(root.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

Stats walk_with(const std::string& root, const Options& opt, const Visit& visit, Recording* rec) {
  auto root_problem = [&] {
    if (opt.report && errno != ENOENT && errno != ENOTDIR) opt.report({"", errno});
  };
  auto abs_root = absolute(root);
  if (!abs_root) {
    root_problem();
    return {};
  }
  int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) {
    root_problem();
    return {};
  }
  fsio::Fd root_owner(root_fd);

  std::size_t root_len = root.size() + (root.ends_with('/') ? 0 : 1);
  if (rec) rec->seen.assign(worker_count(opt), {});
  Walker walker(root_fd, root_len, opt, visit, rec);
  Job first{"", walker.outer_rules(*abs_root)};
  first.was = walker.replay_from(opt.since);
  if (rec) rec->fingerprint = walker.fingerprint();
  WorkQueue<Job> queue;
  std::vector<Job> more;
  std::atomic<std::size_t> listed{walker.run(first, 0, more)};
  // A helper more for each directory shared out, up to the thread count,
  // but only one for every k_entries_per_helper entries listed so far: a
  // small tree is walked sooner than threads start. Only the caller waits
  // for directories to come: a helper that finds none gives its thread back
  // to the pool, for the other work there.
  auto helpers_earned = [&] {
    return static_cast<unsigned>(listed.load(std::memory_order_relaxed) / k_entries_per_helper);
  };
  if (!more.empty()) {
    const std::size_t first_dirs = more.size();
    queue.start(std::move(more));
    par::Crew crew(worker_count(opt) - 1, [&](unsigned worker) {
      const bool wait = worker == 0;
      std::vector<Job> found;
      std::optional<Job> job = queue.take(wait);
      while (job) {
        found.clear();
        listed.fetch_add(walker.run(*job, worker, found), std::memory_order_relaxed);
        for (std::size_t i = 1; i < found.size(); ++i) crew.grow(helpers_earned());
        job = queue.finish(found, wait);
      }
    });
    for (std::size_t i = 1; i < first_dirs; ++i) crew.grow(helpers_earned());
    crew.run();
  }
  return walker.stats();
}

}  // namespace

unsigned worker_count(const Options& opt) {
  if (opt.threads > 0) return opt.threads;
  return par::worker_count();
}

Stats walk(const std::string& root, const Options& opt, const Visit& visit) {
  return walk_with(root, opt, visit, nullptr);
}

Stats walk_recording(const std::string& root, const Options& opt, const Visit& visit, Recording& rec) {
  return walk_with(root, opt, visit, &rec);
}

std::vector<Entry> list(const std::string& root, const Options& opt) {
  std::vector<std::vector<Entry>> found(worker_count(opt));
  walk(root, opt, [&](const Found& f) { found[f.worker].push_back(f.entry); });
  std::vector<Entry> out;
  for (auto& li : found) std::move(li.begin(), li.end(), std::back_inserter(out));
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.rel < b.rel; });
  return out;
}

}  // namespace yarra::walk
