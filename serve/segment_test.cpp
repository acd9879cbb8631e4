/*
 * Tests segmentation and reassembly together. Tables of small documents fix which words become
 * segments, first for Markdown and then for YAML. The reassembly tests feed a document's own texts
 * back and expect identical bytes, then feed changed or longer translations and look at what
 * surrounds them. Masking and the Markdown check take part, so the tests follow the path of a
 * translation from segment to finished document.
 */
#include "serve/segment.h"

#include <gtest/gtest.h>

#include "serve/check.h"
#include "serve/placeholder.h"

namespace yarra::serve {
namespace {

// Also serves as the identity translation: passed to reassemble, these texts should give the
// source back.
std::vector<std::string> texts(const Segmented& doc) {
  std::vector<std::string> out;
  for (const Segment& s : doc.segments) out.push_back(s.txt);
  return out;
}

std::vector<std::string> md(std::string_view txt, bool mdx = false) {
  SegmentOptions options;
  options.mdx = mdx;
  return texts(segment_md(txt, options));
}

TEST(SegmentMd, EachConstructIsTranslatedOrKept) {
  struct Case {
    const char* name;
    const char* txt;
    std::vector<std::string> segments;
  };
  // Expected texts are in document order and without line prefixes, as in "quoted\nwords" for the
  // block quote. In the nested front matter the titles below hero and features count, while those
  // below image, one of the keep_keys, do not.
  const Case cases[] = {
      {"heading and paragraph", "# Title\n\nSome text\nover two lines.\n", {"Title", "Some text\nover two lines."}},
      {"closing hashes and anchor", "## Setup ## \n", {"Setup"}},
      {"heading anchor stays in the segment", "## Setup { #setup }\n", {"Setup { #setup }"}},
      {"setext heading", "Title\n=====\n", {"Title"}},
      {"fenced code", "```py\nprint('hi')\n```\n\nAfter.\n", {"After."}},
      {"indented code", "Text.\n\n    code here\n", {"Text."}},
      {"list items, nested", "- one\n- two\n  - three\n", {"one", "two", "three"}},
      {"ordered item continued", "1. first\n   more\n", {"first\nmore"}},
      {"block quote", "> quoted\n> words\n", {"quoted\nwords"}},
      {"html block", "<div class=\"x\">\n<p>hi</p>\n</div>\n", {}},
      {"link reference definition", "[docs]: https://example.com/docs\n", {}},
      {"definition before a paragraph", "[a]: https://a.example\nSee [a].\n", {"See [a]."}},
      {"table cells", "| Name | Use |\n|---|---|\n| `x|y` | **z** |\n", {"Name", "Use", "`x|y`", "**z**"}},
      {"admonition body", "!!! note \"Title\"\n    Body text.\n\n    More.\n\nOut.\n", {"Body text.", "More.", "Out."}},
      {"block directive", "/// tip | Hint\nInside.\n///\n", {"Inside."}},
      {"colon directive with options", "::: pkg.module\n    options:\n      show: true\n\nText.\n", {"Text."}},
      {"admonition of another kind", ":::tip\nHello.\n:::\n", {"Hello."}},
      {"include line", "{* ../src/app.py hl[3] *}\n", {}},
      {"thematic break", "Above.\n\n---\n\nBelow.\n", {"Above.", "Below."}},
      {"front matter keys", "---\ntitle: Hello world\nlayout: post\nslug: hello\n---\n# H\n", {"Hello world", "H"}},
      {"front matter keys nested",
       "---\nhero:\n  title: Fast\n  image: {title: logo}\nfeatures:\n  - title: One\n    link: /a\n  - title: Two\n"
       "image:\n  title: kept\n---\n",
       {"Fast", "One", "Two"}},
      {"front matter of another language", "+++\ntitle = \"Hello\"\n+++\nText.\n", {"Text."}},
  };
  // The case name is printed on a mismatch, as the loop goes on to the remaining cases.
  for (const Case& c : cases) EXPECT_EQ(md(c.txt), c.segments) << c.name;
}

TEST(SegmentMd, MdxImportsExportsAndJsxLinesStay) {
  const char* txt =
      "import Tabs from '@theme/Tabs';\nimport {\n  Item\n} from 'x';\n\nexport const meta = {a: 1};\n\n"
      "<Tabs>\n<Item value=\"a\"\n  label=\"A\">\n\nInside the tab.\n\n</Item>\n</Tabs>\n";
  // The import over several lines ends at the blank line, and the tag over two lines ends with its
  // ">". What is left is the one paragraph between the tags.
  EXPECT_EQ(md(txt, true), std::vector<std::string>{"Inside the tab."});
}

// cmark's memory comes from an arena of 64 KiB blocks released after each
// parse: a page of many blocks, between two small ones, parses and checks
// the same way.
TEST(SegmentMd, PageLargerThanTheParseArenaReadsLikeSmallOnes) {
  const std::string para = "A paragraph with a [link](https://example.org/x) and `code`.\n\n";
  std::string big;
  // The paragraph has 62 bytes, so this makes 496,000 bytes of source, more than seven blocks of
  // 64 KiB before any node is counted.
  for (int i = 0; i < 8000; ++i) big += para;
  const std::vector<std::string> small = md(para);
  ASSERT_EQ(small.size(), 1u);
  const std::vector<std::string> many = md(big);
  ASSERT_EQ(many.size(), 8000u);
  EXPECT_EQ(many.back(), small.front());
  // Parsing the small page again after the big one shows that nothing carries over from one parse
  // to the next.
  EXPECT_EQ(md(para), small);
  EXPECT_EQ(check_md(big, big), "");
  std::string moved = big;
  // Changes the target of the last link alone, so the check has to read to the end of the page to
  // notice it.
  moved.replace(moved.rfind("/x)"), 3, "/y)");
  EXPECT_NE(check_md(big, moved), "");
}

TEST(SegmentYml, StringValuesButNotKeptKeysTagsOrLiterals) {
  SegmentOptions options;
  const char* txt =
      "title: Getting started\n"
      "layout: page\n"
      "nav:\n"
      "  - Home: index.md\n"
      "  - \"Quoted value here\"\n"
      "count: 3\n"
      "scheme: default\n"
      "label: Home\n"
      "on: true\n"
      "url: https://example.com\n"
      "fn: !!python/name:pkg.mod.fn\n"
      "base: &b Anchored text\n"
      "copy: *b\n"
      "text: |\n"
      "  First line.\n"
      "  Second line.\n";
  // The number, the boolean, the tagged value and the alias give nothing, nor do the kept keys
  // layout and url. The strings `index.md` and `default` are left out as well, although their keys
  // are not kept, while `Home` as a value is translated.
  EXPECT_EQ(texts(segment_yml(txt, options)), (std::vector<std::string>{"Getting started", "Quoted value here", "Home",
                                                                        "Anchored text", "First line.\nSecond line."}));
}

// Every real-world shape at once: the identity gives the same bytes back,
// and a translation that changes every word keeps everything else.
TEST(Reassemble, RoundTripKeepsEveryByteOutsideTheSegments) {
  const std::string txt =
      "---\ntitle: \"The guide\"\nauthor: Someone\ntags: [a, b]\n---\n"
      "# Install { #install }\n\n"
      "Run `make` in the [project](https://example.com/p \"Project\") directory, see [ref][r].\n"
      "It needs **bold** and _emphasis_ and <kbd>Ctrl</kbd> &amp; more.\n\n"
      "!!! warning \"Careful\"\n    Body of the warning\n    on two lines.\n\n"
      "/// tip\nA tip.\n///\n\n"
      "::: pkg.mod\n    options:\n      a: 1\n\n"
      "{* ../docs_src/app.py *}\n\n"
      "| Col | Other |\n| --- | :-: |\n| one | `two` |\n\n"
      "- item one\n  continued\n  - nested item\n\n"
      "> quoted line\n> and more\n\n"
      "<details>\n<summary>Open</summary>\n</details>\n\n"
      "```bash\n$ make demo\n```\n\n"
      "    indented code\n\n"
      "[r]: https://example.com/ref\n";
  // The result holds a view into txt, so the string has to stay alive and unchanged until the last
  // reassemble.
  const Segmented doc = segment_md(txt, SegmentOptions{});
  EXPECT_EQ(reassemble(doc, texts(doc)), txt);

  std::vector<std::string> shouted;
  for (const Segment& s : doc.segments) {
    // Upper-casing works on the masked text and the tokens are put back afterwards. That is how
    // link targets and code spans can be expected unchanged below.
    Masked m = mask_md(s.txt);
    std::string up = map_words(m.txt, [](std::string_view w) {
      std::string out(w);
      // std::toupper is undefined for negative values, which bytes of UTF-8 text can be where char
      // is signed.
      for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return out;
    });
    Unmasked back = unmask(up, m.tokens);
    // Stops the test at once, since a text that failed to unmask would make the later checks
    // meaningless.
    ASSERT_EQ(back.error, "") << s.txt;
    shouted.push_back(back.txt);
  }
  const std::string result = reassemble(doc, shouted);
  EXPECT_EQ(check_md(txt, result), "");
  // Some entries must survive as they were; others are upper-cased words along with their
  // surroundings, which shows that indentation, quote marks and the YAML quotes were written back
  // around a changed text.
  for (const char* kept :
       {"author: Someone", "{ #install }", "`make`", "(https://example.com/p \"Project\")",
        "[r]: https://example.com/ref", "    indented code", "$ make demo", "<kbd>",
        "::: pkg.mod\n    options:\n      a: 1", "{* ../docs_src/app.py *}", "| --- | :-: |",
        "!!! warning \"Careful\"\n    BODY OF THE WARNING\n    ON TWO LINES.",
        "- ITEM ONE\n  CONTINUED\n  - NESTED ITEM", "> QUOTED LINE\n> AND MORE", "title: \"THE GUIDE\""}) {
    EXPECT_NE(result.find(kept), std::string::npos) << kept << "\n" << result;
  }
}

// Malformed Markdown too: the identity gives every byte back, and every
// segment's placeholders come back to the same text.
TEST(Reassemble, OddInputRoundTrips) {
  // Several of these reach early exits: "#" alone is a heading without words, the admonition has
  // an empty body, and the empty string has no lines at all.
  const char* cases[] = {
      "```\nunclosed fence\n",
      "Stray ] and [ and ** and _ and ` marks.\n",
      "*a **b* c**\n",
      "\tTabbed\n\n-\titem\n",
      "> > nested\n> lazy\ncontinued\n",
      "| a |\n|---|\n",
      "<x1/> looks like a placeholder <g2>x</g2>\n",
      "Line with trailing backslash\\\nnext\n",
      "---\ntitle: [unclosed\n",
      "",
      "#\n",
      "!!! note\n",
  };
  for (const char* txt : cases) {
    Segmented doc;
    try {
      doc = segment_md(txt, SegmentOptions{});
    } catch (const std::runtime_error&) {
      // Meant for the unclosed flow sequence in the front matter, which makes segment_md throw
      // before there is anything to reassemble.
      continue;  // YAML that does not parse fails the file
    }
    EXPECT_EQ(reassemble(doc, texts(doc)), txt) << txt;
    for (const Segment& s : doc.segments) {
      Masked m = mask_md(s.txt);
      // Unmasking the untouched masked text must be lossless, even for `<x1/>`, which is part of
      // the source here and looks like a token.
      Unmasked back = unmask(m.txt, m.tokens);
      EXPECT_EQ(back.error, "") << s.txt;
      EXPECT_EQ(back.txt, s.txt);
    }
  }
}

TEST(Reassemble, LongerTranslationsKeepTheirContainerAndYamlQuoting) {
  const std::string txt = "> one\n\n- item\n\n# Head\n";
  const Segmented doc = segment_md(txt, SegmentOptions{});
  // A second line is added to segments that had one. The quote repeats "> ", the list item is
  // indented by two spaces under its text, and the heading, being one_line, joins its lines with a
  // space.
  EXPECT_EQ(reassemble(doc, {"uno\ndos", "a\nb", "x\ny"}), "> uno\n> dos\n\n- a\n  b\n\n# x y\n");

  const std::string yml = "a: Plain\nb: 'Single'\n";
  const Segmented y = segment_yml(yml, SegmentOptions{});
  // The plain value gains double quotes because of its colon and space. The single-quoted one
  // keeps its style and doubles the apostrophe.
  EXPECT_EQ(reassemble(y, {"needs: quotes", "it's"}), "a: \"needs: quotes\"\nb: 'it''s'\n");

  // A blank line opening a block scalar stays; the translation is indented.
  const Segmented block = segment_yml("k: |\n\n  one\n  two\nn: >\n\n\n  x\n", SegmentOptions{});
  // In the first block two lines shrink to one; in the second one line grows to two, and the new
  // line gets the same two spaces of indentation.
  EXPECT_EQ(reassemble(block, {"uno", "y\nz"}), "k: |\n\n  uno\nn: >\n\n\n  y\n  z\n");
}

}  // namespace
}  // namespace yarra::serve
