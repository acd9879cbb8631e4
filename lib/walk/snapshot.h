#pragma once
// What a walk saw of each folder of a tree: the folder's status and the
// entries it kept there. The next walk lists a folder whose status is the
// same from here instead of reading it: adding, removing or renaming an
// entry changes the status, editing a file in place does not (its files are
// still looked at one by one).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/codec/varint.h"
#include "lib/walk/walk.h"

namespace yarra::walk {

// The status of a folder that any change to its entries changes.
struct Stamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

class Snapshot {
 public:
  static constexpr std::uint32_t k_none = ~std::uint32_t{0};

  struct Folder {
    Stamp stamp;
    // Its .ignore and .gitignore as the walk read them; 0 with neither.
    std::uint64_t ignore_hash = 0;
    // Its entries are the recorded ones for as long as it keeps the stamp.
    // A folder changed too shortly before the snapshot was taken is not:
    // a change a moment later could leave the same stamp.
    bool clean = false;
    bool has_ignore = false;
    bool has_gitignore = false;
    // Its entries are recorded in name order, as every walk since the
    // first ones has kept them.
    bool sorted = false;
    std::uint32_t at = 0;     // where its entries start in the snapshot's bytes
    std::uint32_t count = 0;  // the entries it kept
  };

  // One kept entry; a NUL byte follows `name`. `child` is the folder of a
  // directory, k_none when it has none.
  struct Kept {
    std::string_view name;
    Type type;
    std::uint32_t child;
  };

  // The kept entries of one folder, read one by one from the snapshot's
  // bytes, which parse() has checked.
  class Entries {
   public:
    Entries(std::string_view from, std::uint32_t count) : in_(from), left_(count) {}

    bool next(Kept& out) {
      if (left_ == 0) return false;
      --left_;
      out.type = static_cast<Type>(in_[0]);
      in_.remove_prefix(1);
      std::uint64_t child = 0;
      if (out.type == Type::Dir) child = varint();
      const std::uint64_t len = varint();
      out.child = child == 0 ? k_none : static_cast<std::uint32_t>(child - 1);
      out.name = std::string_view(in_.data(), len);
      in_.remove_prefix(len + 1);
      return true;
    }

   private:
    // Names are short: their lengths take one byte.
    std::uint64_t varint() {
      const auto byte = static_cast<unsigned char>(in_[0]);
      if (byte < 0x80) {
        in_.remove_prefix(1);
        return byte;
      }
      return *codec::read_varint64(in_);
    }

    std::string_view in_;
    std::uint32_t left_;
  };

  // The snapshot at `path` taken for `key`. Nothing when it is missing,
  // unreadable, truncated, damaged, of another format or taken for another
  // key; `why` then says which.
  static std::optional<Snapshot> load(const std::string& path, std::string_view key, std::string* why = nullptr);

  // Walks `root` as walk(root, opt) would, visiting nothing, and records
  // every folder it walks; those with the stamp that `opt.since` recorded
  // are not read again. `key` must name what `opt.filter` keeps. `now_ns`
  // is when the snapshot counts as taken (0: now); it must not be later
  // than the walk starts.
  static Snapshot take(const std::string& root, const Options& opt, std::string_view key, std::int64_t now_ns = 0);

  // Writes it to `path` through a temporary file, so that a failed write
  // leaves the old snapshot whole. Throws std::system_error.
  void save(const std::string& path) const;

  // Of everything outside the folders' own entries that decides what the
  // walk keeps: the root, the ignore files above it and git's.
  std::uint64_t fingerprint() const { return fingerprint_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(folders_.size()); }
  // Folder 0 is the root.
  const Folder& folder(std::uint32_t i) const { return folders_[i]; }
  // The kept entries of `f`, in the order recorded.
  Entries kept(const Folder& f) const { return {std::string_view(bytes_).substr(f.at), f.count}; }

 private:
  // Checks and indexes bytes_; false for anything out of place.
  bool parse(std::string_view key, std::string* why);

  std::string bytes_;  // the file's, which the folders and entries point into
  std::uint64_t fingerprint_ = 0;
  std::vector<Folder> folders_;
};

}  // namespace yarra::walk
