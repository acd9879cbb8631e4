/*
 * Checks how a choice is resolved to backends, which error line each bad choice gives, and how
 * language codes become apertium mode names. The outcome depends on the apertium modes installed
 * where the tests run: a pair into es must be there, and none into fr.
 */
#include "serve/backends.h"

#include <gtest/gtest.h>

#include "serve/apertium.h"

namespace yarra::serve {
namespace {

TEST(Backends, ChosenPerLanguageWithAFallback) {
  const Backends backends = Backends::parse("es=apertium, *=pseudo", {});
  EXPECT_EQ(backends.for_lang("es").name(), "apertium");
  EXPECT_EQ(backends.for_lang("zh").name(), "pseudo");
  EXPECT_EQ(Backends().for_lang("es").name(), "pseudo");
}

TEST(Backends, MistakesAreOneClearLine) {
  struct Case {
    const char* choice;
    const char* error;
  };
  const Case cases[] = {
      {"es=babel", "--backend: unknown backend \"babel\" (pseudo, apertium, openai, command)"},
      {"es=", "--backend: cannot read \"es=\": write lang=backend"},
      {"*=command", "--backend command needs --command PROGRAM"},
      {"fr=apertium", "apertium has no pair into fr (fra): install a pair package such as apertium-eng-fra"},
      {"zh=apertium", "apertium has no language for the code zh"},
  };
  for (const Case& c : cases) {
    try {
      Backends::parse(c.choice, {});
      // Reached only when parse returns without throwing. Neither ADD_FAILURE nor EXPECT_EQ ends
      // the test, so the remaining cases still run.
      ADD_FAILURE() << c.choice << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.choice;
    }
  }
}

TEST(Apertium, ModeNamesFromLanguageCodes) {
  EXPECT_EQ(ApertiumBackend::mode_for("en", "es"), "eng-spa");
  EXPECT_EQ(ApertiumBackend::mode_for("es", "en"), "spa-eng");
  EXPECT_EQ(ApertiumBackend::mode_for("en", "zh"), "");
}

}  // namespace
}  // namespace yarra::serve
