#pragma once
// The binary companion of a cache file: the lines of the text just saved
// as fixed records and one block of keys, stamped with that text file's
// status, so that the next run takes them as they are instead of parsing
// the text. The text stays the record: a companion whose stamp is not the
// text's (the text edited, merged or replaced since), or that is damaged,
// is passed over.
#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/change/cache_index.h"

namespace yarra::change::companion {

// "lang/en.yml" -> "lang/en.yml.idx".
std::string path_for(const std::string& cache_path);

// Writes the companion of the cache text of `text_size` bytes just written
// at `cache_path`, whose lines are `lines` (key and what is known of it)
// in their order, or removes the old one when a key is one the text cannot
// give back as it is, or the file there is not of that size. A companion
// that cannot be written leaves the text to be parsed.
void save(const std::string& cache_path, std::size_t text_size,
          const std::vector<std::pair<std::string_view, const Meta*>>& lines);

// The bytes and lines of the companion of the text at `cache_path`, open
// with status `text`: false, and nothing changed, when it is missing, its
// stamp is not `text`'s, or anything in it does not add up.
bool load(const std::string& cache_path, const struct stat& text, std::unique_ptr<char[]>& bytes,
          std::vector<CacheLine>& lines, bool& sorted);

}  // namespace yarra::change::companion
