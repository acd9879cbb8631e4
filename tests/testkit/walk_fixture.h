#pragma once
// A tree to walk in a temporary directory, for the walk's tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/walk/walk.h"
#include "tests/testkit/testkit.h"

namespace yarra::walk {

// Each test gets a home directory of its own, so that the user's real
// global excludes file never counts.
class WalkFixture : public testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(home().c_str(), 0777);
    save("HOME");
    save("XDG_CONFIG_HOME");
    ::setenv("HOME", home().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  std::string home() const { return tmp_ / "home"; }
  std::string root() const { return tmp_ / "p"; }
  void write(const std::string& rel, std::string_view data = "x") const { tmp_.write("p/" + rel, data); }
  void make_git() const { tmp_.write("p/.git/HEAD", ""); }

  // The kept paths, sorted, "/" after directories.
  std::vector<std::string> paths(const std::string& at, const Options& opt = {}) const {
    std::vector<std::string> out;
    for (const auto& e : list(at, opt)) out.push_back(e.rel + (e.type == Type::Dir ? "/" : ""));
    return out;
  }
  std::vector<std::string> paths() const { return paths(root()); }

  testkit::TempDir tmp_;

 private:
  void save(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace yarra::walk
