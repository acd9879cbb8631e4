#pragma once
// The messages between yarra and the translation service, as plain structs.
// Strings and bytes are std::string.
#include <cstdint>
#include <string>
#include <vector>

namespace yarra::proto_tran {

enum class Filetype : std::uint32_t { Md = 0, Yml = 1 };

struct RelTxt {
  std::string rel;
  std::string txt;
};

struct TranLi {
  std::uint32_t from = 0;
  std::vector<std::uint32_t> to_li;  // packed; empty = every language but `from`
  std::vector<RelTxt> rel_txt_li;
};

struct LangTxt {
  std::uint32_t lang = 0;
  std::string txt;
};

struct UpdateLi {
  Filetype filetype = Filetype::Md;
  std::uint32_t from = 0;
  std::string txt_key;  // bytes
  std::vector<LangTxt> lang_txt_li;
};

struct Dict {
  std::uint32_t lang = 0;
  std::vector<std::string> key_li;
  std::vector<std::string> val_li;
};

struct Term {
  std::uint32_t lang = 0;
  std::vector<std::string> key_li;
  std::vector<std::string> val_li;
  std::vector<Dict> dict_li;
};

struct Tran {
  std::vector<UpdateLi> update_li;
  std::vector<TranLi> tran_li;
  std::vector<Term> term_li;
};

struct TranResult {
  std::uint64_t id = 0;
  std::uint32_t err = 0;  // 0: success
  std::string rel;
  std::uint32_t lang = 0;
  std::string txt;  // the translation, or the service's error text
};

}  // namespace yarra::proto_tran
