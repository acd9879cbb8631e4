#include "lib/proto_tran/service.h"

#include "lib/proto_tran/reader.h"
#include "lib/proto_tran/writer.h"

namespace yarra::proto_tran {

using namespace wire;

namespace {

std::uint32_t u32(Reader& in, const Key& k) {
  in.expect(k, Varint);
  return static_cast<std::uint32_t>(in.varint());
}

std::string_view text_view(Reader& in, const Key& k) {
  in.expect(k, LengthDelimited);
  return in.text();
}

std::string text(Reader& in, const Key& k) { return std::string(text_view(in, k)); }

// Calls `field(in, key)` for every field of the message `bytes`.
template <class F>
void fields(std::string_view bytes, const char* name, F field) {
  Reader in(bytes, name);
  while (!in.done()) {
    Key k = in.key();
    if (!field(in, k)) in.skip(k.wire_type);
  }
}

std::string_view nested(Reader& in, const Key& k) {
  in.expect(k, LengthDelimited);
  return in.delimited();
}

// Packed, or one varint per field as older writers do.
void to_li(Reader& in, const Key& k, std::vector<std::uint32_t>& li) {
  if (k.wire_type == Varint) {
    li.push_back(static_cast<std::uint32_t>(in.varint()));
    return;
  }
  in.expect(k, LengthDelimited);
  Reader packed(in.delimited(), "TranLi");
  while (!packed.done()) li.push_back(static_cast<std::uint32_t>(packed.varint()));
}

// Fills `m` as it goes, so that the files before a fault stay indexed.
void tran_li(std::string_view bytes, TranLiIndex& m) {
  fields(bytes, "TranLi", [&](Reader& in, const Key& k) {
    if (k.field == 1) return m.from = u32(in, k), true;
    if (k.field == 2) return to_li(in, k, m.to_li), true;
    if (k.field == 3) return m.rel_txt_li.push_back(nested(in, k)), true;
    return false;
  });
}

LangTxt lang_txt(std::string_view bytes) {
  LangTxt m;
  fields(bytes, "LangTxt", [&](Reader& in, const Key& k) {
    if (k.field == 1) return m.lang = u32(in, k), true;
    if (k.field == 2) return m.txt = text(in, k), true;
    return false;
  });
  return m;
}

UpdateLi update_li(std::string_view bytes) {
  UpdateLi m;
  fields(bytes, "UpdateLi", [&](Reader& in, const Key& k) {
    if (k.field == 1) return m.filetype = static_cast<Filetype>(u32(in, k)), true;
    if (k.field == 2) return m.from = u32(in, k), true;
    if (k.field == 3) return m.txt_key = nested(in, k), true;
    if (k.field == 4) return m.lang_txt_li.push_back(lang_txt(nested(in, k))), true;
    return false;
  });
  return m;
}

Dict dict(std::string_view bytes) {
  Dict m;
  fields(bytes, "Dict", [&](Reader& in, const Key& k) {
    if (k.field == 1) return m.lang = u32(in, k), true;
    if (k.field == 2) return m.key_li.push_back(text(in, k)), true;
    if (k.field == 3) return m.val_li.push_back(text(in, k)), true;
    return false;
  });
  return m;
}

Term term(std::string_view bytes) {
  Term m;
  fields(bytes, "Term", [&](Reader& in, const Key& k) {
    if (k.field == 1) return m.lang = u32(in, k), true;
    if (k.field == 2) return m.key_li.push_back(text(in, k)), true;
    if (k.field == 3) return m.val_li.push_back(text(in, k)), true;
    if (k.field == 4) return m.dict_li.push_back(dict(nested(in, k))), true;
    return false;
  });
  return m;
}

}  // namespace

TranIndex index_tran(std::string_view bytes) {
  TranIndex m;
  try {
    fields(bytes, "Tran", [&](Reader& in, const Key& k) {
      if (k.field == 1) return m.update_li.push_back(update_li(nested(in, k))), true;
      if (k.field == 3) return m.term_li.push_back(term(nested(in, k))), true;
      if (k.field != 2) return false;
      const std::string_view group = nested(in, k);
      tran_li(group, m.tran_li.emplace_back());
      return true;
    });
  } catch (const DecodeError& e) {
    m.error = e.what();
  }
  return m;
}

RelTxtView decode_rel_txt(std::string_view bytes) {
  RelTxtView m;
  fields(bytes, "RelTxt", [&](Reader& in, const Key& k) {
    if (k.field == 1) return m.rel = text_view(in, k), true;
    if (k.field == 2) return m.txt = text_view(in, k), true;
    return false;
  });
  return m;
}

Tran decode_tran(std::string_view bytes) {
  TranIndex index = index_tran(bytes);
  Tran m;
  m.update_li = std::move(index.update_li);
  m.term_li = std::move(index.term_li);
  for (TranLiIndex& group : index.tran_li) {
    TranLi& li = m.tran_li.emplace_back();
    li.from = group.from;
    li.to_li = std::move(group.to_li);
    for (std::string_view file : group.rel_txt_li) {
      const RelTxtView view = decode_rel_txt(file);
      li.rel_txt_li.push_back({std::string(view.rel), std::string(view.txt)});
    }
  }
  if (!index.error.empty()) throw DecodeError(index.error);
  return m;
}

std::string encode(const TranResult& r) {
  std::string out(
      scalar_size(r.id) + scalar_size(r.err) + string_size(r.rel) + scalar_size(r.lang) + string_size(r.txt), '\0');
  Writer w(out.data());
  w.scalar(1, r.id);
  w.scalar(2, r.err);
  w.string(3, r.rel);
  w.scalar(4, r.lang);
  w.string(5, r.txt);
  return out;
}

}  // namespace yarra::proto_tran
