#include "lib/walk/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
};

class Walker {
 public:
  Walker(int root_fd, std::size_t root_len, const Options& opt, const Visit& visit)
      : root_fd_(root_fd), root_len_(root_len), filter_(opt.filter), report_(opt.report), visit_(visit) {}

  // Reads the rules that apply from outside the tree at `abs_root`.
  LevelPtr outer_rules(const std::string& abs_root);

  // Lists one directory, calls the visitor for its kept entries, and adds
  // the directories to enter to `more`. Gives the number of entries listed.
  std::size_t run(const Job& job, unsigned worker, std::vector<Job>& more);

 private:
  // `scratch` holds paths made relative to an outer ignore file: one
  // buffer per directory listed rather than an allocation per entry.
  Verdict decide(const Level* level, const std::string& rel, std::string_view name, bool is_dir,
                 std::string& scratch) const;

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
  bool in_git_ = false;
  std::string repo_prefix_;  // the walk root relative to the work-tree root, "/" at the end
  Rules exclude_;
  Rules global_;
  bool has_repo_rules_ = false;  // exclude_ or global_ has rules
};

Rules rules_at(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  Rules rules = Rules::read(fd, path.c_str() + slash + 1);
  ::close(fd);
  return rules;
}

LevelPtr Walker::outer_rules(const std::string& abs_root) {
  auto work_root = work_tree_root(abs_root);
  in_git_ = work_root.has_value();
  if (in_git_) {
    if (*work_root != abs_root) {
      repo_prefix_ = abs_root.substr(work_root->size() + (*work_root == "/" ? 0 : 1)) + "/";
    }
    exclude_ = rules_at(exclude_file(*work_root));
    if (auto global = global_excludes_file(); !global.empty()) global_ = rules_at(global);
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
    if (fd < 0) continue;
    auto next = std::make_shared<Level>();
    next->dot_ignore = Rules::read(fd, ".ignore");
    bool in_repo = in_git_ && dir->size() >= work_root->size();
    if (in_repo) next->git_ignore = Rules::read(fd, ".gitignore");
    ::close(fd);
    if (next->dot_ignore.empty() && next->git_ignore.empty()) continue;
    next->prefix = abs_root.substr(*dir == "/" ? 1 : dir->size() + 1) + "/";
    next->parent = level;
    level = std::move(next);
  }
  return level;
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

struct Listed {
  std::size_t name;  // offset into the names buffer
  unsigned char d_type;
};

// The entries of the open directory `fd`, read straight with getdents64:
// fdopendir would add an fstat and an fcntl for every folder walked, to
// check what the walk has already made sure of when opening it.
class Listing {
 public:
  explicit Listing(int fd) : fd_(fd) {}

  // The next entry's name and type, or nullptr at the end; `err` is set
  // when reading failed.
  const char* next(unsigned char& type, int& err) {
    if (at_ == end_) {
      ssize_t n;
      do n = ::getdents64(fd_, buf_, sizeof buf_);
      while (n < 0 && errno == EINTR);
      if (n <= 0) {
        err = n < 0 ? errno : 0;
        return nullptr;
      }
      at_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const char* rec = buf_ + at_;
    unsigned short len;
    std::memcpy(&len, rec + offsetof(dirent64, d_reclen), sizeof len);
    type = static_cast<unsigned char>(rec[offsetof(dirent64, d_type)]);
    at_ += len;
    return rec + offsetof(dirent64, d_name);
  }

 private:
  int fd_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  alignas(dirent64) char buf_[32768];
};

std::size_t Walker::run(const Job& job, unsigned worker, std::vector<Job>& more) {
  const char* where = job.rel.empty() ? "." : job.rel.c_str();
  fsio::Fd fd_owner(::openat(root_fd_, where, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const int fd = fd_owner.get();
  if (fd < 0) {
    problem(job.rel, errno);
    return 0;
  }

  // The whole listing first: the directory's ignore files apply to all of it.
  std::string names;
  std::vector<Listed> listed;
  bool has_ignore = false;
  bool has_gitignore = false;
  Listing listing(fd);
  for (;;) {
    unsigned char d_type = DT_UNKNOWN;
    int err = 0;
    const char* name = listing.next(d_type, err);
    if (!name) {
      if (err != 0) problem(job.rel, err);
      break;
    }
    if (name[0] == '.') {
      has_ignore |= std::string_view(name) == ".ignore";
      has_gitignore |= std::string_view(name) == ".gitignore";
      continue;
    }
    listed.push_back({names.size(), d_type});
    names.append(name).push_back('\0');
  }

  LevelPtr level = job.level;
  if (has_ignore || (in_git_ && has_gitignore)) {
    auto next = std::make_shared<Level>();
    if (has_ignore) next->dot_ignore = Rules::read(fd, ".ignore");
    if (in_git_ && has_gitignore) next->git_ignore = Rules::read(fd, ".gitignore");
    if (!next->dot_ignore.empty() || !next->git_ignore.empty()) {
      next->strip = job.rel.empty() ? 0 : job.rel.size() + 1;
      next->parent = job.level;
      level = std::move(next);
    }
  }

  Entry entry;
  std::string scratch;
  for (const Listed& item : listed) {
    const char* name = names.c_str() + item.name;
    entry.type = type_of(fd, name, item.d_type);
    if (filter_ && !filter_(name, entry.type)) continue;
    if (job.rel.empty()) {
      entry.rel = name;
    } else {
      entry.rel.clear();
      entry.rel.append(job.rel).append("/").append(name);
    }
    bool is_dir = entry.type == Type::Dir;
    if ((level || has_repo_rules_) && decide(level.get(), entry.rel, name, is_dir, scratch) == Verdict::Ignore)
      continue;
    if (root_len_ + entry.rel.size() >= PATH_MAX) {
      problem(entry.rel, ENAMETOOLONG);
      continue;
    }
    if (is_dir) more.push_back({entry.rel, level});
    visit_(Found{entry, fd, name, worker});
  }
  return listed.size();
}

std::optional<std::string> absolute(const std::string& root) {
  char buf[PATH_MAX];
  if (!::realpath(root.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

}  // namespace

unsigned worker_count(const Options& opt) {
  if (opt.threads > 0) return opt.threads;
  return par::worker_count();
}

void walk(const std::string& root, const Options& opt, const Visit& visit) {
  auto root_problem = [&] {
    if (opt.report && errno != ENOENT && errno != ENOTDIR) opt.report({"", errno});
  };
  auto abs_root = absolute(root);
  if (!abs_root) return root_problem();
  int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return root_problem();

  std::size_t root_len = root.size() + (root.ends_with('/') ? 0 : 1);
  Walker walker(root_fd, root_len, opt, visit);
  Job first{"", walker.outer_rules(*abs_root)};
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
  ::close(root_fd);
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
