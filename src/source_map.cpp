#include "src/source_map.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "lib/change/change.h"
#include "lib/codec/base64.h"
#include "lib/codec/varint.h"
#include "lib/fsio/fsio.h"
#include "lib/par/par.h"
#include "lib/yml/schema.h"
#include "lib/yml/yml.h"

namespace yarra {
namespace {

using Records = std::map<std::uint32_t, SourceRecord>;

// The target languages of one entry: LEB128 deltas turned back into
// languages by running sums. Nothing when the bytes end inside a number.
bool read_langs(std::string_view bytes, std::vector<std::uint32_t>& langs) {
  langs.clear();
  std::uint64_t lang = 0;
  while (!bytes.empty()) {
    auto delta = codec::read_varint64(bytes);
    if (!delta) return false;
    lang += *delta;
    langs.push_back(static_cast<std::uint32_t>(lang));
  }
  return true;
}

// One "KEY: VALUE" entry of a path; entries that do not decode are dropped.
void add_record(std::string_view key, std::string_view value, Records& records, std::vector<std::uint32_t>& langs) {
  auto key_bytes = codec::base64url_decode(key);
  if (!key_bytes || key_bytes->size() < 2) return;
  auto lang_bytes = codec::base64url_decode(value);
  if (!lang_bytes || !read_langs(*lang_bytes, langs)) return;
  if (langs.empty()) return;
  auto lo = static_cast<unsigned char>((*key_bytes)[0]);
  auto hi = static_cast<unsigned char>((*key_bytes)[1]);
  // The decoded bytes become the record's key in place, and the last
  // language takes the record itself: a big map has 100k of these lines.
  key_bytes->erase(0, 2);
  SourceRecord record{static_cast<std::uint32_t>(lo | hi << 8), std::move(*key_bytes)};
  for (std::size_t i = 0; i + 1 < langs.size(); ++i) records.insert_or_assign(langs[i], record);
  records.insert_or_assign(langs.back(), std::move(record));
}

void read_tree(std::string_view txt, const std::string& file, SourceMap::Map& map) {
  std::vector<std::uint32_t> langs;
  for (auto& doc : yml::parse(txt, file)) {
    if (!doc.is_map()) continue;
    for (auto& [key, value] : doc.map) {
      if (!key.is_str() || !value.is_map()) continue;
      // A map written by dump() is sorted, so the hint at the end is usually right.
      auto& records = map.try_emplace(map.end(), std::move(key.txt))->second;
      for (const auto& [k, v] : value.map)
        if (k.is_str() && v.is_str()) add_record(k.txt, v.txt, records, langs);
    }
  }
}

constexpr std::array<bool, 256> k_base64url = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"))
    table[c] = true;
  return table;
}();

using Bytes16 = unsigned char __attribute__((vector_size(16)));

// Whether the 16 bytes at `p` are all of the base64url alphabet.
bool code16(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  const auto in = (v - 'A' < 26) | (v - 'a' < 26) | (v - '0' < 10) | (v == '-') | (v == '_');
  std::uint64_t half[2];
  std::memcpy(half, &in, sizeof half);
  return (half[0] & half[1]) == ~std::uint64_t{0};
}

// Sixteen bytes at a time where it is long enough: a text key's code has 27.
bool is_base64url(std::string_view s) {
  if (s.size() < 16) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return k_base64url[static_cast<unsigned char>(c)]; });
  }
  for (std::size_t i = 0; i + 16 <= s.size(); i += 16) {
    if (!code16(s.data() + i)) return false;
  }
  return code16(s.data() + s.size() - 16);
}

// Reads text in exactly the layout dump() writes, without building a YAML
// tree: a source map of 300k paths then loads several times faster. Gives
// false for anything else (quoted paths, comments, other spacing), which
// the YAML reader then reads. Without `map`, only checks the layout.
bool read_own_lines(std::string_view txt, SourceMap::Map* map) {
  std::vector<std::uint32_t> langs;
  Records* records = nullptr;  // the path whose entries follow, when reading into `map`
  bool in_path = false;        // whether entries may follow
  bool has_entry = true;       // whether that path got one, else its value is null
  std::size_t at = 0;
  while (at < txt.size()) {
    const std::size_t end = std::min(txt.find('\n', at), txt.size());
    const std::string_view line = txt.substr(at, end - at);
    at = end + 1;
    if (line.size() >= 2 && line[0] == ' ' && line[1] == ' ') {
      // "  KEY: VALUE": both base64url codes that a YAML reader takes as
      // strings. The first ':' must begin the ": ", as a code has none.
      if (!in_path) return false;
      const std::size_t colon = line.find(':', 2);
      if (colon == std::string_view::npos || colon + 1 >= line.size() || line[colon + 1] != ' ') return false;
      const std::string_view key = line.substr(2, colon - 2);
      const std::string_view value = line.substr(colon + 2);
      if (!is_base64url(key) || !is_base64url(value)) return false;
      if (yml::plain_kind(key) != yml::Kind::Str || yml::plain_kind(value) != yml::Kind::Str) return false;
      if (map) add_record(key, value, *records, langs);
      has_entry = true;
      continue;
    }
    if (!has_entry) return false;
    bool empty = line.ends_with(": {}");
    if (!empty && !line.ends_with(':')) return false;
    auto rel = line.substr(0, line.size() - (empty ? 4 : 1));
    if (!yml::is_plain(rel)) return false;
    if (map) records = &map->try_emplace(map->end(), std::string(rel))->second;
    in_path = !empty;
    has_entry = empty;
  }
  return has_entry;
}

// Cuts the lines into about `n` pieces, each beginning with a path line, so
// that every piece reads as if it were the whole text.
std::vector<std::string_view> pieces_of(std::string_view txt, std::size_t n) {
  std::vector<std::string_view> pieces;
  const std::size_t step = txt.size() / n + 1;
  while (!txt.empty()) {
    std::size_t cut = txt.size();
    for (std::size_t lf = txt.find('\n', step); lf != std::string_view::npos; lf = txt.find('\n', lf + 1)) {
      if (lf + 1 < txt.size() && txt[lf + 1] != ' ') {
        cut = lf + 1;
        break;
      }
    }
    pieces.push_back(txt.substr(0, cut));
    txt.remove_prefix(cut);
  }
  return pieces;
}

// Adds `later` to `map` as if its lines came after those of `map`.
void merge_later(SourceMap::Map& map, SourceMap::Map& later) {
  while (!later.empty()) {
    auto node = later.extract(later.begin());
    // Pieces of a sorted file follow each other, so the end is the place.
    auto at = map.insert(map.end(), std::move(node));
    // A path met again: its later entries replace the earlier ones. A failed
    // insert leaves the node as it was.
    if (!node.empty()) {  // NOLINT(bugprone-use-after-move)
      for (auto& [lang, record] : node.mapped()) at->second.insert_or_assign(lang, std::move(record));
    }
  }
}

// A source map of a few MB reads in pieces on several threads.
constexpr std::size_t k_piece_bytes = 512 * 1024;

// Without `map`, only checks the layout.
bool read_own_layout(std::string_view txt, SourceMap::Map* map) {
  if (!txt.starts_with("---\n")) return false;
  txt.remove_prefix(4);
  if (txt.ends_with('\n')) txt.remove_suffix(1);
  if (txt == "{}") return true;
  std::size_t threads = std::min<std::size_t>(txt.size() / k_piece_bytes, std::size_t{par::worker_count()});
  if (threads < 2) return read_own_lines(txt, map);
  auto pieces = pieces_of(txt, threads);
  std::vector<SourceMap::Map> maps(map ? pieces.size() : 0);
  std::vector<char> read(pieces.size());
  par::parallel_for(pieces.size(), 0, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      read[i] = static_cast<char>(read_own_lines(pieces[i], map ? &maps[i] : nullptr));
  });
  if (std::find(read.begin(), read.end(), 0) != read.end()) return false;
  if (!map) return true;
  *map = std::move(maps[0]);
  for (std::size_t i = 1; i < maps.size(); ++i) merge_later(*map, maps[i]);
  return true;
}

// A rough size of the text, so that dump() allocates once.
std::size_t dump_size(const SourceMap::Map& map) {
  std::size_t n = 8;
  for (const auto& [rel, records] : map) {
    n += rel.size() + 8;
    for (const auto& [lang, record] : records) n += 16 + (record.txt_key.size() + 2) * 4 / 3;
  }
  return n;
}

}  // namespace

SourceMap SourceMap::load(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return SourceMap(path);
  return from_text(path, fsio::read_file(path), true);
}

SourceMap SourceMap::parse(const std::string& path, std::string_view txt) {
  return from_text(path, std::string(txt), false);
}

SourceMap SourceMap::from_text(const std::string& path, std::string txt, bool check_utf8) {
  SourceMap src(path);
  if (read_own_layout(txt, nullptr)) {
    // Text that passes is UTF-8: every byte of it was looked at.
    src.unread_ = std::move(txt);
  } else {
    if (check_utf8) fsio::check_utf8(txt, path);
    read_tree(txt, path, src.map_);
  }
  return src;
}

SourceMap::Map& SourceMap::map() {
  if (!unread_.empty()) {
    read_own_layout(unread_, &map_);
    std::string().swap(unread_);
  }
  return map_;
}

const SourceMap::Map& SourceMap::map() const { return const_cast<SourceMap*>(this)->map(); }

std::string SourceMap::dump() const {
  const Map& map = this->map();
  std::string out;
  out.reserve(dump_size(map));
  out += "---";
  if (map.empty()) {
    out += "\n{}";
    return out;
  }
  using Entry = const Records::value_type*;
  std::vector<Entry> entries;
  std::string key_bytes;
  std::string lang_bytes;
  for (const auto& [rel, records] : map) {
    out += '\n';
    out += yml::scalar(rel);
    if (records.empty()) {
      out += ": {}";
      continue;
    }
    out += ':';
    entries.clear();
    for (const auto& entry : records) entries.push_back(&entry);
    // Stable, so that each group keeps its languages ascending.
    std::stable_sort(entries.begin(), entries.end(), [](Entry a, Entry b) {
      if (a->second.from != b->second.from) return a->second.from < b->second.from;
      return a->second.txt_key < b->second.txt_key;
    });
    for (auto group = entries.begin(); group != entries.end();) {
      const SourceRecord& record = (*group)->second;
      key_bytes.clear();
      key_bytes += static_cast<char>(record.from & 0xff);
      key_bytes += static_cast<char>(record.from >> 8 & 0xff);
      key_bytes += record.txt_key;
      lang_bytes.clear();
      std::uint32_t prev = 0;
      auto end = group;
      for (; end != entries.end() && (*end)->second == record; ++end) {
        codec::put_varint(lang_bytes, (*end)->first - prev);
        prev = (*end)->first;
      }
      // Codes of damaged records can spell null, a number or a boolean.
      out += "\n  ";
      out += yml::scalar(codec::base64url_encode(key_bytes));
      out += ": ";
      out += yml::scalar(codec::base64url_encode(lang_bytes));
      group = end;
    }
  }
  return out;
}

const SourceRecord* SourceMap::find(std::string_view rel, std::uint32_t lang) const {
  const Map& map = this->map();
  auto path = map.find(rel);
  if (path == map.end()) return nullptr;
  auto record = path->second.find(lang);
  return record == path->second.end() ? nullptr : &record->second;
}

}  // namespace yarra
