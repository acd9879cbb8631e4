/*
 * Runs translate_file from end to end against scripted backends, a memory in a temporary directory
 * and real child processes, and tests check_md directly. The run helper fixes the file name and
 * the language pair, so a test varies just the text, glossary, memory and backend. Retries and
 * memory hits are mostly observed through the backend's counters, which keep adding up over
 * successive runs with the same object.
 */
#include "serve/translate_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "serve/check.h"
#include "serve/command_backend.h"
#include "serve/sqlite_memory.h"
#include "tests/testkit/testkit.h"

namespace yarra::serve {
namespace {

// Answers each segment with the given function, which also receives the batch size so that it can
// behave differently for a lone segment. `calls` counts batches and `sent` counts segments. With
// `protects` false, glossary terms reach the function as plain words.
class Scripted final : public Backend {
 public:
  using Fn = std::function<std::string(const std::string& segment, std::size_t batch_size)>;
  explicit Scripted(Fn fn, bool protects = true) : fn_(std::move(fn)), protects_(protects) {}
  std::string name() const override { return "scripted"; }
  bool protects_terms() const override { return protects_; }
  std::vector<std::string> translate(const Batch& batch) override {
    ++calls;
    sent += batch.segments.size();
    std::vector<std::string> out;
    for (const std::string& s : batch.segments) out.push_back(fn_(s, batch.segments.size()));
    return out;
  }
  int calls = 0;
  std::size_t sent = 0;

 private:
  Fn fn_;
  bool protects_;
};

// Going through map_words keeps placeholders intact, which a plain uppercasing would turn into
// <X1/>. The cast matters because toupper is undefined for negative char values.
std::string upper(const std::string& s, std::size_t) {
  return map_words(s, [](std::string_view words) {
    std::string out(words);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  });
}

// Every call cuts the text anew, so only `memory` and the backend's own state carry over from one
// run to the next.
FileOutcome run(Backend& backend, std::string_view txt, const Terms* terms = nullptr, Memory* memory = nullptr,
                std::vector<std::string>* warnings = nullptr) {
  FileTask task{"a.md", txt, "en", "es", terms, {}};
  return translate_file(task, backend, SegmentOptions{}, memory, [&](const std::string& line) {
    if (warnings) warnings->push_back(line);
  });
}

TEST(TranslateFile, PlaceholderLostInABatchIsAskedAgainAloneThenFailsTheFile) {
  const std::string txt = "Run `make` now.\n\nAnd **this** too.\n";
  // <X1/> is not a placeholder: this backend loses them in batches only.
  Scripted flaky([](const std::string& s, std::size_t n) {
    std::string out = s;
    if (n > 1) std::replace(out.begin(), out.end(), 'x', 'X');
    return out;
  });
  // One call for the batch of two and one for the first segment alone make 2. The second segment
  // has no x to spoil, so it comes back whole from the batch.
  FileOutcome ok = run(flaky, txt);
  EXPECT_FALSE(ok.failed) << ok.txt;
  EXPECT_EQ(ok.txt, txt);
  EXPECT_EQ(flaky.calls, 2) << "only the segment that lost one is asked again";

  // Cuts the segment at its first placeholder whatever the batch size, so asking again alone fails
  // too and the error names segment 1.
  Scripted lossy([](const std::string& s, std::size_t) { return s.substr(0, s.find('<')); });
  FileOutcome failed = run(lossy, txt);
  EXPECT_TRUE(failed.failed);
  EXPECT_EQ(failed.txt, "segment 1: placeholder <x1/> for \"`make`\" was lost");
}

TEST(TranslateFile, ResultThatFailsItsCheckIsTriedOnceMoreThenFails) {
  testkit::TempDir dir;
  SqliteMemory memory(dir.path());
  Scripted linker([](const std::string& s, std::size_t) { return s + " [more](https://elsewhere.example)"; });
  const std::string txt = "# Title\n\nSee [this](https://here.example).\n";
  FileOutcome got = run(linker, txt, nullptr, &memory);
  EXPECT_TRUE(got.failed);
  EXPECT_EQ(got.txt, "the translation failed its check: link target added: https://elsewhere.example");
  // Each attempt sends one batch, and the added link fails the check both times.
  EXPECT_EQ(linker.calls, 2);
  run(linker, txt, nullptr, &memory);
  // Had the first run stored its segments, the second run's first attempt would be served from
  // memory and the total would be 3.
  EXPECT_EQ(linker.calls, 4) << "a translation that failed its check was remembered";
}

TEST(Check, NamesTheFirstDifference) {
  struct Case {
    const char* source;
    const char* result;
    const char* problem;
  };
  // An empty problem means the check passes, as in the last row, where only prose and link text
  // change. In the second row one target is lost and another added, and the loss is what gets
  // reported.
  const Case cases[] = {
      {"```sh\nmake\n```\n", "```sh\nmake all\n```\n", "code block lost: make\n"},
      {"[a](x.md)\n", "[a](y.md)\n", "link target lost: x.md"},
      {"# A { #a }\n", "# A { #b }\n", "heading anchor lost:  #a "},
      {"---\ntitle: A\nslug: a\n---\n", "---\ntitle: A\n---\n", "front-matter key lost: slug:"},
      {"Text.\n", "Text <x2/>.\n", "placeholder <x2/> left over"},
      {"Same [a](x.md).\n```\nc\n```\n", "Otro [b](x.md).\n```\nc\n```\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(check_md(c.source, c.result), c.problem) << c.source;
}

TEST(TranslateFile, MemoryServesResendsAndRetranslatesOnlySegmentsWithAChangedTerm) {
  testkit::TempDir dir;
  SqliteMemory memory(dir.path());
  const std::string txt = "# The glossary\n\nA paragraph.\n\nAnother paragraph.\n";
  Scripted backend(upper);
  const Terms before{{"glossary", "glosario"}};
  FileOutcome first = run(backend, txt, &before, &memory);
  ASSERT_FALSE(first.failed) << first.txt;
  // The rendering stays in lower case because the term was protected before the backend saw the
  // words.
  EXPECT_EQ(first.txt, "# THE glosario\n\nA PARAGRAPH.\n\nANOTHER PARAGRAPH.\n");
  EXPECT_EQ(backend.sent, 3u);

  FileOutcome again = run(backend, txt, &before, &memory);
  EXPECT_EQ(again.txt, first.txt);
  EXPECT_EQ(again.backend_calls, 0u);
  EXPECT_EQ(again.machine_hits, 3u);

  const Terms after{{"glossary", "vocabulario"}};
  FileOutcome changed = run(backend, txt, &after, &memory);
  // Only the heading contains the term, so only its key changes: the two paragraphs are memory
  // hits and `sent` goes from 3 to 4.
  EXPECT_EQ(changed.txt, "# THE vocabulario\n\nA PARAGRAPH.\n\nANOTHER PARAGRAPH.\n");
  EXPECT_EQ(changed.machine_hits, 2u);
  EXPECT_EQ(backend.sent, 4u);
}

TEST(TranslateFile, GlossaryTermNotRenderedIsLoggedWithFileAndTerm) {
  // Returning the text unchanged from a backend that does not protect terms leaves "glossary" in
  // the result, which passes the check and causes only the warning.
  Scripted told([](const std::string& s, std::size_t) { return s; }, false);
  const Terms terms{{"glossary", "glosario"}};
  std::vector<std::string> warnings;
  FileOutcome got = run(told, "The glossary.\n", &terms, nullptr, &warnings);
  EXPECT_FALSE(got.failed);
  EXPECT_EQ(warnings, std::vector<std::string>{"a.md -> es: glossary term \"glossary\" not rendered as \"glosario\""});
}

TEST(CommandBackend, SpeaksJsonLinesAndReportsAFailingProgram) {
  testkit::TempDir dir;
  const std::string script = dir / "tr.sh";
  // The sed pattern expects "text" to be followed directly by "to" on each input line, and writes
  // one JSON line back per segment with the language code in front.
  dir.write(
      "tr.sh",
      "#!/bin/sh\n"
      "while read -r line; do\n"
      "  echo \"$line\" | sed -e 's/.*\"text\":\"\\([^\"]*\\)\",\"to\":\"\\([a-z]*\\)\".*/{\"text\":\"[\\2] \\1\"}/'\n"
      "done\n");
  ::chmod(script.c_str(), 0755);
  CommandBackend backend({script});
  FileOutcome got = run(backend, "# Hello `code`\n\n- one\n- two\n");
  EXPECT_FALSE(got.failed) << got.txt;
  EXPECT_EQ(got.txt, "# [es] Hello `code`\n\n- [es] one\n- [es] two\n");

  CommandBackend failing({"sh", "-c", "echo broken model >&2; exit 3"});
  FileOutcome failed = run(failing, "Hello.\n");
  EXPECT_TRUE(failed.failed);
  // The message is built from the program's name, its exit status and what it wrote to standard
  // error, without the final line feed.
  EXPECT_EQ(failed.txt, "sh failed with status 3: broken model");
}

}  // namespace
}  // namespace yarra::serve
