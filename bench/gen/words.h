#pragma once
// The words of one language and the sentences, titles and phrases made of
// them: English, Chinese and Japanese have lists of their own, any other
// code gets pseudo-words. Common words come up more often than rare ones.
#include <string>
#include <string_view>
#include <vector>

#include "bench/gen/rng.h"

namespace gen {

class Words {
 public:
  explicit Words(std::string_view code);

  // A sentence with its full stop; some carry inline code, bold text or a
  // link, as documentation does.
  std::string sentence(Rng& rng, bool inline_markup = true) const;
  std::string title(Rng& rng) const;
  std::string paragraph(Rng& rng, int sentences) const;

 private:
  enum class Kind { Spaced, Chinese, Japanese };
  std::string phrase(Rng& rng, int words) const;
  const std::string& word(Rng& rng) const;
  int count(Rng& rng, int lo, int hi) const;  // words in a phrase

  Kind kind_ = Kind::Spaced;
  // Fewer, longer words where a translation would have them, so that a
  // Chinese page has about 1.2 and a Japanese one about 1.5 times the
  // bytes of its English source, as real translations do in UTF-8.
  double words_per_phrase_ = 1.0;
  std::vector<std::string> words_;
  std::vector<std::string> glue_;  // between words: Chinese particles, Japanese case markers
  std::vector<std::string> ends_;  // Japanese sentence endings
};

// Lower-case ASCII names for code, links, keys and files: the same in every
// language.
const std::vector<std::string>& identifiers();

}  // namespace gen
