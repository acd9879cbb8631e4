#include "lib/proto_tran/request.h"

#include <algorithm>
#include <string>
#include <utility>

#include "lib/proto_tran/reader.h"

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

RelTxtView rel_txt(std::string_view bytes) {
  RelTxtView m;
  fields(bytes, "RelTxt", [&](Reader& in, const Key& k) {
    if (k.field == 1) return m.rel = text_view(in, k), true;
    if (k.field == 2) return m.txt = text_view(in, k), true;
    return false;
  });
  return m;
}

// The request read once, but for its files, which are only delimited: each
// is the bytes of its RelTxt message, in `raw` in the order of the bytes.
struct Index {
  TranView view;
  std::vector<std::string_view> raw;
  std::vector<std::size_t> first;  // per group: its first file in `raw`
  // The fault that ended the index, if any. Every file delimited before it
  // lies earlier in the bytes, so a fault inside one of them comes first.
  std::string error;
};

// Fills the group as it goes, so that the files before a fault stay indexed.
void tran_li(std::string_view bytes, TranLiView& m, std::vector<std::string_view>& raw) {
  fields(bytes, "TranLi", [&](Reader& in, const Key& k) {
    if (k.field == 1) return m.from = u32(in, k), true;
    if (k.field == 2) return to_li(in, k, m.to_li), true;
    if (k.field == 3) return raw.push_back(nested(in, k)), true;
    return false;
  });
}

Index index(std::string_view bytes) {
  Index m;
  try {
    fields(bytes, "Tran", [&](Reader& in, const Key& k) {
      if (k.field == 1) return m.view.update_li.push_back(update_li(nested(in, k))), true;
      if (k.field == 3) return m.view.term_li.push_back(term(nested(in, k))), true;
      if (k.field != 2) return false;
      const std::string_view group = nested(in, k);
      m.first.push_back(m.raw.size());
      tran_li(group, m.view.tran_li.emplace_back(), m.raw);
      return true;
    });
  } catch (const DecodeError& e) {
    m.error = e.what();
  }
  return m;
}

// Decodes the files [begin, end) of `m` into their groups; the first fault
// among them, or an empty string.
std::string decode_files(Index& m, std::size_t begin, std::size_t end) {
  // The group of file `begin`: the last one starting at or before it (the
  // empty groups before it start there too).
  auto g = static_cast<std::size_t>(std::upper_bound(m.first.begin(), m.first.end(), begin) - m.first.begin()) - 1;
  for (std::size_t i = begin; i < end; ++i) {
    while (i - m.first[g] == m.view.tran_li[g].rel_txt_li.size()) ++g;
    try {
      m.view.tran_li[g].rel_txt_li[i - m.first[g]] = rel_txt(m.raw[i]);
    } catch (const DecodeError& e) {
      return e.what();
    }
  }
  return {};
}

}  // namespace

void run_in_order(std::size_t n, std::size_t size, const std::function<void(std::size_t, std::size_t)>& piece) {
  size = std::max<std::size_t>(size, 1);
  for (std::size_t begin = 0; begin < n; begin += size) piece(begin, std::min(n, begin + size));
}

TranView decode_tran_view(std::string_view bytes, const RunPieces& run, std::size_t files_per_piece) {
  Index m = index(bytes);
  for (std::size_t g = 0; g < m.view.tran_li.size(); ++g) {
    const std::size_t end = g + 1 < m.first.size() ? m.first[g + 1] : m.raw.size();
    m.view.tran_li[g].rel_txt_li.resize(end - m.first[g]);
  }
  const std::size_t size = std::max<std::size_t>(files_per_piece, 1);
  // Each piece stops at its first fault; the earliest piece with one holds
  // the first fault of all.
  std::vector<std::string> faults((m.raw.size() + size - 1) / size);
  run(m.raw.size(), size,
      [&](std::size_t begin, std::size_t end) { faults[begin / size] = decode_files(m, begin, end); });
  for (const std::string& fault : faults)
    if (!fault.empty()) throw DecodeError(fault);
  if (!m.error.empty()) throw DecodeError(m.error);
  return std::move(m.view);
}

Tran to_tran(TranView view) {
  Tran m;
  m.update_li = std::move(view.update_li);
  m.term_li = std::move(view.term_li);
  for (TranLiView& group : view.tran_li) {
    TranLi& li = m.tran_li.emplace_back();
    li.from = group.from;
    li.to_li = std::move(group.to_li);
    li.rel_txt_li.reserve(group.rel_txt_li.size());
    for (const RelTxtView& file : group.rel_txt_li)
      li.rel_txt_li.push_back({std::string(file.rel), std::string(file.txt)});
  }
  return m;
}

Tran decode_tran(std::string_view bytes) { return to_tran(decode_tran_view(bytes)); }

}  // namespace yarra::proto_tran
