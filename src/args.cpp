#include "src/args.h"

#include <algorithm>
#include <sstream>

#include <CLI/CLI.hpp>

namespace yarra {
namespace {

bool is_short_bundle(const std::string& arg) { return arg.size() >= 2 && arg[0] == '-' && arg[1] != '-'; }

// What the value of -w may not be: another option, so that `-w -v` is a
// missing value rather than a directory named "-v". A lone "-" is a value.
bool looks_like_option(const std::string& arg) { return arg.size() >= 2 && arg[0] == '-'; }

// The arguments as the parser should see them: `-w=a` and `-wa` become
// `--workdir=a` (the parser would keep the "="), and the list ends right
// after a -w whose value is missing, so that the parser reports exactly that.
std::vector<std::string> normalized(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    size_t w = std::string::npos;
    if (is_short_bundle(arg)) {
      size_t flags_end = arg.find_first_not_of("vhn", 1);
      if (flags_end != std::string::npos && arg[flags_end] == 'w') w = flags_end;
    }
    if (w != std::string::npos && w + 1 < arg.size()) {
      if (w > 1) out.push_back(arg.substr(0, w));
      std::string value = arg.substr(w + 1);
      if (value.front() == '=') value.erase(0, 1);
      out.push_back("--workdir=" + value);
      continue;
    }
    out.push_back(arg);
    if (w != std::string::npos || arg == "--workdir") {
      if (i + 1 == args.size() || looks_like_option(args[i + 1])) break;
      out.push_back(args[++i]);
    }
  }
  return out;
}

// The parser pads every option to a column, also one without help text.
std::string without_trailing_blanks(const std::string& txt) {
  std::istringstream in(txt);
  std::string out, line;
  while (std::getline(in, line)) {
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  return out;
}

}  // namespace

VersionArgs version_args(const std::vector<std::string>& args) {
  VersionArgs got;
  auto count = [&] {
    if (got.version < UINT8_MAX) ++got.version;
  };
  for (const std::string& arg : args) {
    if (arg == "--version") {
      count();
    } else if (arg == "--vv") {
      got.vv = true;
    } else if (arg == "--help") {
    } else if (is_short_bundle(arg)) {
      for (size_t i = 1; i < arg.size(); ++i) {
        if (arg[i] == 'v') {
          count();
        } else if (arg[i] != 'h') {
          return got;
        }
      }
    } else {
      return got;
    }
  }
  return got;
}

RunArgs run_args(const std::string& program, const std::vector<std::string>& args) {
  CLI::App app;
  app.name(program);
  app.set_help_flag();
  int version = 0;
  bool vv = false;
  RunArgs got;
  app.add_flag("-v,--version", version);
  app.add_flag("--vv", vv, "version detail");
  app.add_flag("-h,--help", got.help, "print help");
  app.add_option("-w,--workdir", got.workdir, "workdir")->type_name("<path>");
  app.add_flag("-n,--dry-run", got.dry_run, "print what a run would do; change nothing");
  app.add_flag("--json", got.json, "with --dry-run: the plan as JSON");
  app.add_flag("--check", got.check, "exit 3 when translations are behind; change nothing");

  std::vector<std::string> reversed = normalized(args);
  std::reverse(reversed.begin(), reversed.end());
  auto usage_error = [&](const std::string& what) {
    return UsageError(what + "\n" + CLI::Formatter().make_usage(&app, program) +
                      "Run with --help for more information.\n");
  };
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    throw usage_error(e.what());
  }
  if (got.json && !got.dry_run && !got.help) throw usage_error("--json requires --dry-run");
  if (got.check && got.dry_run && !got.help) throw usage_error("--check and --dry-run exclude each other");
  got.help_txt = without_trailing_blanks(app.help());
  return got;
}

std::string program_name(const char* argv0) {
  std::string_view path = argv0 ? argv0 : "";
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  return name.empty() ? "yarra" : std::string(name);
}

}  // namespace yarra
