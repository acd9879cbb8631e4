#pragma once
// The entries of an open directory, read straight with getdents64:
// fdopendir would add an fstat and an fcntl for every folder walked, to
// check what the walk has already made sure of when opening it.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace yarra::walk {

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

// A directory's entries but the hidden ones, whose ignore files are noted.
struct Listed {
  struct Item {
    std::uint32_t name;  // offset into `names`
    std::uint32_t len;   // of the name
    unsigned char d_type;
  };
  std::string names;  // each name followed by a NUL byte
  std::vector<Item> items;
  bool has_ignore = false;
  bool has_gitignore = false;
  int err = 0;  // why the listing stopped short, else 0

  // Followed by a NUL byte.
  std::string_view name(const Item& item) const { return {names.c_str() + item.name, item.len}; }

  static Listed read(int fd) {
    Listed out;
    Listing listing(fd);
    for (;;) {
      unsigned char d_type = DT_UNKNOWN;
      const char* name = listing.next(d_type, out.err);
      if (!name) return out;
      const std::string_view view(name);
      if (name[0] == '.') {
        out.has_ignore |= view == ".ignore";
        out.has_gitignore |= view == ".gitignore";
        continue;
      }
      out.items.push_back(
          {static_cast<std::uint32_t>(out.names.size()), static_cast<std::uint32_t>(view.size()), d_type});
      out.names.append(view).push_back('\0');
    }
  }
};

}  // namespace yarra::walk
