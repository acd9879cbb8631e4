#pragma once
// XXH3-128 of bytes and of files.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/change/meta.h"

namespace yarra::change {

u128 hash_bytes(std::string_view bytes);
// Streams the file in 16 KiB reads. Throws std::system_error.
u128 hash_file(const std::string& path);
// How many files hash_file has opened in this process: lets a test show that
// a comparison read no file.
std::uint64_t files_opened_for_hash();

// Like hash_file for the file `name` in the open directory `dir_fd`, which
// is `root`/`rel` in errors.
u128 hash_file_at(int dir_fd, const char* name, const std::string& root, const std::string& rel);

}  // namespace yarra::change
