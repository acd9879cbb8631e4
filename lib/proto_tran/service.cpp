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

std::string text(Reader& in, const Key& k) {
  in.expect(k, LengthDelimited);
  return std::string(in.text());
}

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

RelTxt rel_txt(std::string_view bytes) {
  RelTxt m;
  fields(bytes, "RelTxt", [&](Reader& in, const Key& k) {
    if (k.field == 1) return m.rel = text(in, k), true;
    if (k.field == 2) return m.txt = text(in, k), true;
    return false;
  });
  return m;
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

TranLi tran_li(std::string_view bytes) {
  TranLi m;
  fields(bytes, "TranLi", [&](Reader& in, const Key& k) {
    if (k.field == 1) return m.from = u32(in, k), true;
    if (k.field == 2) return to_li(in, k, m.to_li), true;
    if (k.field == 3) return m.rel_txt_li.push_back(rel_txt(nested(in, k))), true;
    return false;
  });
  return m;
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

Tran decode_tran(std::string_view bytes) {
  Tran m;
  fields(bytes, "Tran", [&](Reader& in, const Key& k) {
    if (k.field == 1) return m.update_li.push_back(update_li(nested(in, k))), true;
    if (k.field == 2) return m.tran_li.push_back(tran_li(nested(in, k))), true;
    if (k.field == 3) return m.term_li.push_back(term(nested(in, k))), true;
    return false;
  });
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
