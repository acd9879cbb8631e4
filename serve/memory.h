#pragma once
// The translation memory: source texts by text key, and translations of
// segments (or of whole documents) by source text and language pair. Human
// translations come from hand edits and win over machine ones.
#include <optional>
#include <string>
#include <string_view>

namespace yarra::serve {

struct MemoryHit {
  std::string txt;
  bool human = false;
};

class Memory {
 public:
  virtual ~Memory() = default;

  // The source text a client knows by `txt_key`.
  virtual void put_source(std::string_view from, std::string_view txt_key, std::string_view txt) = 0;
  virtual std::optional<std::string> source(std::string_view from, std::string_view txt_key) = 0;

  // A human translation of `source`, or else a machine one made by `backend`
  // with the glossary terms identified by `terms_key`.
  virtual std::optional<MemoryHit> find(std::string_view from, std::string_view to, std::string_view source,
                                        std::string_view backend, std::string_view terms_key) = 0;
  virtual void put_machine(std::string_view from, std::string_view to, std::string_view source,
                           std::string_view txt, std::string_view backend, std::string_view terms_key) = 0;
  virtual void put_human(std::string_view from, std::string_view to, std::string_view source,
                         std::string_view txt) = 0;
};

}  // namespace yarra::serve
