// The result stream writing arbitrary results (the first line is the path,
// the rest the text) into a project whose zh directory holds symbolic links
// to a directory and a file outside it: nothing is ever written outside
// zh nor through a link, every result is acknowledged, and each result
// reported as written is the file at its path with its text.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include <utf8.h>

#include "fuzz/replay/quiet.h"
#include "lib/fsio/fsio.h"
#include "src/recv.h"
#include "tests/service/block_on.h"
#include "tests/service/test_service.h"

namespace {

namespace fs = std::filesystem;
using yarra::testservice::Event;

constexpr std::uint32_t zh = 1;

struct Fixture {
  Fixture() {
    char dir[] = "/tmp/yarra-fuzz-recv-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    root = dir;
    fs::create_directories(outside());
    yarra::fsio::write_file((outside() / "f.md").string(), "outside\n");
    reset();
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path project() const { return root / "proj"; }
  fs::path lang_dir() const { return project() / "zh"; }
  fs::path outside() const { return root / "outside"; }

  // The project as it was before any result.
  void reset() {
    std::error_code ec;
    fs::remove_all(project(), ec);
    fs::create_directories(lang_dir() / "sub");
    fs::create_directory_symlink(outside(), lang_dir() / "ldir");
    fs::create_symlink(outside() / "f.md", lang_dir() / "link.md");
    fs::create_directory_symlink("../..", lang_dir() / "sub" / "up");
  }

  // Whether the directory `dir` holds exactly the entry `name`.
  static bool holds_only(const fs::path& dir, const fs::path& name) {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename() != name) return false;
      ++n;
    }
    return n == 1;
  }

  bool untouched_outside() const {
    auto in_root = std::distance(fs::directory_iterator(root), fs::directory_iterator());
    return in_root == 2 && holds_only(outside(), "f.md") && holds_only(project(), "zh") &&
           yarra::fsio::read_file((outside() / "f.md").string()) == "outside\n";
  }

  fs::path root;
  std::unique_ptr<yarra::testservice::TestService> service;
  std::size_t runs = 0;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Whether no component of `rel` below zh is a symbolic link and the file
// there holds `txt`.
bool written_there(const Fixture& f, std::string_view rel, const std::string& txt) {
  fs::path at = f.lang_dir();
  std::string_view rest = rel;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    at /= std::string(rest.substr(0, slash));
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return yarra::fsio::read_file(at.string()) == txt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  silence_stdout_once();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t nl = in.find('\n');
  std::string rel(in.substr(0, nl));
  std::string txt(nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1));
  // The decoder refuses other text before any writing (the proto_result
  // target covers that), and the service here would wait for its
  // acknowledgement for ever.
  if (!utf8::is_valid(rel.begin(), rel.end()) || !utf8::is_valid(txt.begin(), txt.end())) return 0;

  Fixture& f = fixture();
  // A fresh service now and then, so that its records stay small.
  if (f.runs++ % 1000 == 0) f.service = std::make_unique<yarra::testservice::TestService>();
  f.service->script({yarra::testservice::result({7, 0, rel, zh, txt}), yarra::testservice::event(Event::Kind::End)});
  yarra::Received received;
  yarra::testservice::block_on(yarra::recv(f.service->base(), "tok", {f.project().string(), 1}, received), 1);

  if (!f.untouched_outside()) std::abort();
  auto record = f.service->record();
  if (record.acks.empty() || !record.end_marker) std::abort();
  if (received.written.size() > 1 || !received.failed.empty()) std::abort();
  if (!received.written.empty() &&
      (received.written[0].rel != rel || rel.find('\0') != std::string::npos || !written_there(f, rel, txt)))
    std::abort();
  if (!received.written.empty()) f.reset();
  return 0;
}
