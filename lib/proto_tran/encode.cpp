/*
 * Serializes a Tran in the protobuf wire format, either into one string or piece by piece into a
 * compressor. A nested message is preceded by its length, so the size functions work out every
 * length before the matching write function runs, and the two must agree field by field. The write
 * templates serve both writers: the plain one fills a buffer of the exact size, the streaming one
 * can free messages as they are written. Files may also arrive in batches, under lengths planned
 * beforehand.
 */
#include "lib/proto_tran/encode.h"

#include <cassert>
#include <concepts>
#include <type_traits>

#include "lib/par/memory.h"
#include "lib/proto_tran/error.h"
#include "lib/proto_tran/writer.h"
#include "lib/proto_tran/zstd.h"

namespace yarra::proto_tran {

using wire::delimited_size;
using wire::scalar_size;
using wire::string_size;
using wire::Writer;

namespace {

// Counts the key and the length in front of each message as well as its body.
template <class M>
std::size_t messages_size(const std::vector<M>& li) {
  std::size_t n = 0;
  for (const auto& m : li) n += delimited_size(size(m));
  return n;
}

std::size_t elements_size(const std::vector<std::string>& li) {
  std::size_t n = 0;
  for (const auto& s : li) n += delimited_size(s.size());
  return n;
}

// The length of the values alone, written back to back; the caller adds the key and the length.
std::size_t packed_len(const std::vector<std::uint32_t>& li) {
  std::size_t n = 0;
  for (auto v : li) n += codec::varint_len(v);
  return n;
}

// A message of type T, const for a plain encoding; a stream writer frees
// each message once it is written, so it gets them to change.
template <class M, class T>
concept Message = std::same_as<std::remove_const_t<M>, T>;

// Declared ahead because write_messages calls write for these types before their definitions.
template <class W, Message<RelTxt> M>
void write(W& w, M& m);
template <class W, Message<TranLi> M>
void write(W& w, M& m);
template <class W, Message<LangTxt> M>
void write(W& w, M& m);
template <class W, Message<UpdateLi> M>
void write(W& w, M& m);
template <class W, Message<Dict> M>
void write(W& w, M& m);
template <class W, Message<Term> M>
void write(W& w, M& m);

template <class W, class Li>
void write_messages(W& w, unsigned field, Li& li) {
  for (auto& m : li) {
    // The size is taken before the message is written and released, as `done` may empty it.
    w.header(field, size(m));
    write(w, m);
    w.done(m);
  }
}

template <class W>
void write_elements(W& w, unsigned field, const std::vector<std::string>& li) {
  for (const auto& s : li) w.element(field, s);
}

template <class W, Message<RelTxt> M>
void write(W& w, M& m) {
  w.string(1, m.rel);
  w.string(2, m.txt);
}

template <class W, Message<TranLi> M>
void write(W& w, M& m) {
  w.scalar(1, m.from);
  // An empty list takes no bytes at all; size leaves it out under the same condition.
  if (!m.to_li.empty()) {
    w.header(2, packed_len(m.to_li));
    for (auto v : m.to_li) w.varint(v);
  }
  write_messages(w, 3, m.rel_txt_li);
}

template <class W, Message<LangTxt> M>
void write(W& w, M& m) {
  w.scalar(1, m.lang);
  w.string(2, m.txt);
}

template <class W, Message<UpdateLi> M>
void write(W& w, M& m) {
  w.scalar(1, static_cast<std::uint32_t>(m.filetype));
  w.scalar(2, m.from);
  w.string(3, m.txt_key);
  write_messages(w, 4, m.lang_txt_li);
}

template <class W, Message<Dict> M>
void write(W& w, M& m) {
  w.scalar(1, m.lang);
  write_elements(w, 2, m.key_li);
  write_elements(w, 3, m.val_li);
}

template <class W, Message<Term> M>
void write(W& w, M& m) {
  w.scalar(1, m.lang);
  write_elements(w, 2, m.key_li);
  write_elements(w, 3, m.val_li);
  write_messages(w, 4, m.dict_li);
}

}  // namespace

std::size_t size(const RelTxt& m) { return string_size(m.rel) + string_size(m.txt); }

// Has to count exactly what write puts out for a TranLi, or the length in its header is wrong.
std::size_t size(const TranLi& m) {
  std::size_t n = scalar_size(m.from) + messages_size(m.rel_txt_li);
  if (!m.to_li.empty()) n += delimited_size(packed_len(m.to_li));
  return n;
}

std::size_t size(const LangTxt& m) { return scalar_size(m.lang) + string_size(m.txt); }

std::size_t size(const UpdateLi& m) {
  return scalar_size(static_cast<std::uint32_t>(m.filetype)) + scalar_size(m.from) + string_size(m.txt_key) +
         messages_size(m.lang_txt_li);
}

std::size_t size(const Dict& m) { return scalar_size(m.lang) + elements_size(m.key_li) + elements_size(m.val_li); }

std::size_t size(const Term& m) {
  return scalar_size(m.lang) + elements_size(m.key_li) + elements_size(m.val_li) + messages_size(m.dict_li);
}

std::size_t size(const Tran& m) {
  return messages_size(m.update_li) + messages_size(m.tran_li) + messages_size(m.term_li);
}

std::string encode(const Tran& tran) {
  // The buffer gets its final size at once: the writer is handed a bare pointer and cannot grow
  // it.
  std::string out(size(tran), '\0');
  Writer w(out.data());
  write_messages(w, 1, tran.update_li);
  write_messages(w, 2, tran.tran_li);
  write_messages(w, 3, tran.term_li);
  assert(w.pos() == out.data() + out.size());
  return out;
}

// What one file adds to its group, known from the length of its text without the text itself. For
// "a.md" and 3 bytes of text: 6 for the path, 5 for the text, and 2 more for the key and length
// around them, 13 in all.
std::size_t rel_txt_size(std::string_view rel, std::size_t txt_size) {
  return delimited_size(string_size(rel) + (txt_size == 0 ? 0 : delimited_size(txt_size)));
}

namespace {

// files_size has to be the sum of rel_txt_size over the files of the group, as write_heads checks.
std::size_t head_size(const TranLiHead& head) {
  std::size_t n = scalar_size(head.from) + head.files_size;
  if (!head.to_li.empty()) n += delimited_size(packed_len(head.to_li));
  return n;
}

// The groups of `heads`, each one TranLi whose files come from `next`.
template <class W>
void write_heads(W& w, const std::vector<TranLiHead>& heads, const NextRelTxt& next) {
  for (std::size_t group = 0; group < heads.size(); ++group) {
    const TranLiHead& head = heads[group];
    // The length goes out before the first file is fetched, so the files must add up to it
    // exactly.
    w.header(2, head_size(head));
    w.scalar(1, head.from);
    if (!head.to_li.empty()) {
      w.header(2, packed_len(head.to_li));
      for (auto v : head.to_li) w.varint(v);
    }
    std::size_t files = 0;
    // Fetches batches for this group until an empty one ends it, so that one batch of texts is
    // held here at a time.
    for (std::vector<RelTxt> batch = next(group); !batch.empty(); batch = next(group)) {
      // Counted before the batch is written, since writing may free the texts.
      for (const auto& rel_txt : batch) files += rel_txt_size(rel_txt.rel, rel_txt.txt.size());
      // Stops before writing more than the header announced; the check after the loop then throws.
      if (files > head.files_size) break;
      write_messages(w, 3, batch);
    }
    // Also catches too few bytes, where a reader would take the fields that follow as part of this
    // group.
    if (files != head.files_size)
      throw InternalError("a file group's texts do not have the sizes its encoding was planned with");
  }
}

// Encodes into `compressor`; a Tran given to change has each message freed
// once written, a const one is kept.
template <class T>
void encode_into(Compressor& compressor, T& tran, const std::vector<TranLiHead>* heads, const NextRelTxt* next) {
  // The texts freed on the way lie in the middle of the heap, where free()
  // keeps their pages: texts read in batches on the pool's threads land in
  // those threads' arenas, which the next batch, read on other threads,
  // may not reuse. Handing them back now and then still took 17 MB off a
  // first run's peak of 475 MB at 100k sources.
  constexpr std::size_t trim_every = std::size_t{4} << 20;
  // Bytes passed to the compressor since memory was last handed back, counted before compression.
  std::size_t since_trim = 0;
  auto sink = [&](std::string_view piece) {
    compressor.write(piece);
    since_trim += piece.size();
    if (since_trim >= trim_every) {
      par::give_back_memory();
      since_trim = 0;
    }
  };
  wire::StreamWriter w(sink);
  write_messages(w, 1, tran.update_li);
  write_messages(w, 2, tran.tran_li);
  // The groups use field 2 like tran_li, so a reader sees them as further entries of the same
  // list. `next` must be set whenever `heads` is.
  if (heads != nullptr) write_heads(w, *heads, *next);
  write_messages(w, 3, tran.term_li);
  // Passes on what the writer still holds; the callers finish the compressor right after.
  w.flush();
}

}  // namespace

// Takes its own copy because the messages are freed along the way; a caller that moves its Tran in
// avoids holding the texts twice.
std::string encode_compressed(Tran tran) {
  Compressor compressor(size(tran));
  encode_into(compressor, tran, nullptr, nullptr);
  return compressor.finish();
}

std::string encode_compressed(const Tran& tran, const std::vector<TranLiHead>& heads, const NextRelTxt& next) {
  // The total includes the planned groups, so the compressor is given the full size before any of
  // their files is read.
  std::size_t total = size(tran);
  for (const auto& head : heads) total += delimited_size(head_size(head));
  Compressor compressor(total);
  encode_into(compressor, tran, &heads, &next);
  return compressor.finish();
}

}  // namespace yarra::proto_tran
