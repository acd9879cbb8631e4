#pragma once
// The translation memory: source texts by text key, and translations of
// segments (or of whole documents) by source text and language pair. Human
// translations come from hand edits and win over machine ones.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yarra::serve {

struct MemoryHit {
  std::string txt;
  bool human = false;
};

// (source text, translation) pairs, or (text key, source text) pairs, as
// views: the texts of a request are not copied to be stored.
using TextPairs = std::vector<std::pair<std::string_view, std::string_view>>;

struct MachineTranslation {
  std::string source;
  std::string txt;
  std::string terms_key;  // the glossary terms the source contains, with their renderings
};

// Writes take lists, so that a store can write them in one transaction.
class Memory {
 public:
  virtual ~Memory() = default;

  // Source texts under the text key a client knows them by.
  virtual void put_sources(std::string_view from, const TextPairs& key_txt_li) = 0;
  virtual std::optional<std::string> source(std::string_view from, std::string_view txt_key) = 0;

  // A human translation of `source`, or else a machine one made by `backend`
  // with the glossary terms identified by `terms_key` (no machine one when
  // `backend` is empty).
  virtual std::optional<MemoryHit> find(std::string_view from, std::string_view to, std::string_view source,
                                        std::string_view backend, std::string_view terms_key) = 0;
  virtual void put_machine(std::string_view from, std::string_view to, std::string_view backend,
                           const std::vector<MachineTranslation>& li) = 0;
  virtual void put_human(std::string_view from, std::string_view to, const TextPairs& source_txt_li) = 0;
};

}  // namespace yarra::serve
