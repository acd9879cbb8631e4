/*
 * Tests the filter on its own, then the whole logging set-up through what reaches standard output.
 * The set-up tests put YARRA_LOG in the environment first and then run init() and some log
 * statements with standard output sent to a file or a pseudo-terminal. The registry and the
 * environment live as long as the process, so each of these tests sets the filter it needs rather
 * than relying on a default.
 */
#include "lib/loginit/loginit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "lib/loginit/filter.h"
#include "tests/testkit/pty.h"

namespace yarra::loginit {
namespace {

using spdlog::level::level_enum;

TEST(Filter, DirectivesGiveEachTargetItsLevel) {
  // The two rows with yarra::save=off show that the longer target wins in either order; the row
  // with yarra::re shows that a partial name component does not match and the default warn stays.
  struct Case {
    const char* filter;
    const char* target;
    level_enum want;
  } cases[] = {
      {"", "yarra::recv", level_enum::warn},
      {"info", "yarra::recv", level_enum::info},
      {"OFF", "yarra::recv", level_enum::off},
      {"error,yarra::recv=debug", "yarra::recv", level_enum::debug},
      {"error,yarra::recv=debug", "yarra::state", level_enum::err},
      {"yarra=trace", "yarra::save", level_enum::trace},
      {"yarra=trace,yarra::save=off", "yarra::save", level_enum::off},
      {"yarra::save=off,yarra=trace", "yarra::save", level_enum::off},
      {"yarra::re=debug", "yarra::recv", level_enum::warn},
      {" info , yarra::recv = trace ", "yarra::recv", level_enum::trace},
  };
  for (const Case& c : cases) {
    std::vector<std::string> bad_li;
    EXPECT_EQ(Filter::parse(c.filter, &bad_li).level_of(c.target), c.want) << c.filter << " for " << c.target;
    EXPECT_TRUE(bad_li.empty()) << c.filter;
  }
}

TEST(Filter, SkipsInvalidDirectivesAndAppliesTheRest) {
  std::vector<std::string> bad_li;
  Filter filter = Filter::parse("loud,info,yarra::recv=noisy,=debug,yarra::save=error", &bad_li);
  EXPECT_EQ(bad_li, (std::vector<std::string>{"loud", "yarra::recv=noisy", "=debug"}));
  // Its own directive was dropped for the level "noisy", so the bare "info" applies.
  EXPECT_EQ(filter.level_of("yarra::recv"), level_enum::info);
  EXPECT_EQ(filter.level_of("yarra::save"), level_enum::err);
}

// Runs init() and `log` with standard output going to a file.
template <typename Log>
std::string captured(Log log) {
  testing::internal::CaptureStdout();
  // Runs after the redirection, since init() checks whether standard output is a terminal; a
  // capture file is not, so the lines come out plain.
  init();
  log();
  return testing::internal::GetCapturedStdout();
}

TEST(Loginit, UnsetFilterBecomesWarnAndLinesHaveTheirLayout) {
  ::unsetenv("YARRA_LOG");
  int line = 0;
  std::string out = captured([&] {
    auto logger = get("yarra::state");
    SPDLOG_LOGGER_INFO(logger, "hidden");
    // Must stay directly above the WARN statement, and the ERROR statement directly below that
    // one, because the expected text uses line and line + 1.
    line = __LINE__ + 1;
    SPDLOG_LOGGER_WARN(logger, "cannot read {}", "a.md");
    SPDLOG_LOGGER_ERROR(get("yarra::save"), "full");
  });
  EXPECT_STREQ(std::getenv("YARRA_LOG"), "warn");
  // The two spaces before WARN are one from the pattern and one from the padding of the level name
  // to five characters.
  EXPECT_EQ(out, "  WARN yarra::state: lib/loginit/loginit_test.cpp:" + std::to_string(line) +
                     ": cannot read a.md\n"
                     " ERROR yarra::save: lib/loginit/loginit_test.cpp:" +
                     std::to_string(line + 1) + ": full\n");
}

TEST(Loginit, InvalidUtf8FilterIsReplacedByWarn) {
  ::setenv("YARRA_LOG", "info\xff", 1);
  std::string out = captured([] { SPDLOG_LOGGER_INFO(get("yarra::recv"), "hidden"); });
  EXPECT_STREQ(std::getenv("YARRA_LOG"), "warn");
  // The text as a whole is rejected, not just its bad byte; had "info" been kept, the line would
  // show.
  EXPECT_EQ(out, "");
}

TEST(Loginit, FilterSetsLevelsOfOldAndNewLoggers) {
  // Created before init(), so it starts with the level of an older filter and must be updated in
  // place.
  auto early = get("yarra::recv");
  ::setenv("YARRA_LOG", "off,yarra::recv=debug", 1);
  std::string out = captured([&] {
    SPDLOG_LOGGER_DEBUG(early, "early");
    SPDLOG_LOGGER_TRACE(early, "too fine");
    SPDLOG_LOGGER_ERROR(get("yarra::scan_tran"), "silenced");
    // Has no directive of its own and inherits debug from yarra::recv, while yarra::scan_tran
    // falls back to the bare "off".
    SPDLOG_LOGGER_INFO(get("yarra::recv::inner"), "late");
  });
  EXPECT_NE(out.find("DEBUG yarra::recv: "), std::string::npos) << out;
  EXPECT_NE(out.find(" INFO yarra::recv::inner: "), std::string::npos) << out;
  EXPECT_EQ(out.find("too fine"), std::string::npos) << out;
  EXPECT_EQ(out.find("silenced"), std::string::npos) << out;
}

TEST(Loginit, InfoShowsInfoAndOffShowsNothing) {
  ::setenv("YARRA_LOG", "info", 1);
  EXPECT_NE(captured([] { SPDLOG_LOGGER_INFO(get("yarra::save"), "saved"); }).find(" INFO yarra::save: "),
            std::string::npos);
  ::setenv("YARRA_LOG", "off", 1);
  EXPECT_EQ(captured([] { SPDLOG_LOGGER_ERROR(get("yarra::save"), "failed"); }), "");
}

// Runs init() and `log` with standard output on a pseudo-terminal.
template <typename Log>
std::string on_terminal(Log log) {
  testkit::Pty pty(80);
  // Anything still buffered must leave before the switch, or it would end up in the terminal's
  // output.
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(pty.fd(), STDOUT_FILENO);
  // Must run while the pseudo-terminal is in place, as the choice of colours is made here and not
  // per line.
  init();
  log();
  // Pushes the logged lines to the pseudo-terminal before the saved descriptor is put back.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return pty.output();
}

TEST(Loginit, ColoursOnlyOnATerminalWithoutNoColor) {
  ::setenv("YARRA_LOG", "warn", 1);
  ::unsetenv("NO_COLOR");
  auto warn = [] { SPDLOG_LOGGER_WARN(get("yarra::recv"), "odd"); };
  // NO_COLOR is unset here, so the missing escapes come from the output being a file.
  EXPECT_EQ(captured(warn).find('\x1b'), std::string::npos);

  std::string coloured = on_terminal(warn);
  // Level and target are each closed by a reset before the space that follows, so no style runs on
  // into the next part.
  EXPECT_NE(coloured.find("\x1b[33m WARN\x1b[0m \x1b[2myarra::recv:\x1b[0m \x1b[2mlib/loginit/"), std::string::npos)
      << coloured;

  ::setenv("NO_COLOR", "1", 1);
  std::string plain = on_terminal(warn);
  ::unsetenv("NO_COLOR");
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
  EXPECT_NE(plain.find(" WARN yarra::recv: "), std::string::npos) << plain;
}

}  // namespace
}  // namespace yarra::loginit
