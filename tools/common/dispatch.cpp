/*
 * Parses a subcommand's arguments into flags, options with values and positional arguments, and
 * runs a tool's main. RunTool picks the command named by the first argument, answers --help and
 * --version itself, builds Args from the rest and checks repeated and empty values against the
 * command's lists. It then runs the command, which reads its options through Has, Value and
 * Values. Each path that prints to standard output ends in FinishOutput, which turns a failed
 * write into an error status.
 */
#include "dispatch.h"

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstring>

#include "errors.h"
#include "output.h"
#include "pin.h"

namespace cli {

Args::Args(int argc, char** argv, std::vector<std::string> value_options,
           std::vector<std::string> flags) {
  bool only_positional = false;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // A lone "-" and anything after "--" stay positional, so neither is ever taken for an option.
    if (only_positional || a.size() < 2 || a[0] != '-' || a == "-") {
      positional_.push_back(a);
      continue;
    }
    if (a == "--") {
      only_positional = true;
      continue;
    }
    std::string value;
    bool has_value = false;
    size_t eq = a.find('=');
    // Only long options split at '=': "--pin-fd=3" gives the name --pin-fd and the value 3.
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    bool is_value = false, is_flag = false;
    for (const auto& v : value_options) is_value = is_value || v == a;
    for (const auto& f : flags) is_flag = is_flag || f == a;
    if (is_flag && !has_value) {
      flags_.push_back(a);
    } else if (is_value) {
      if (!has_value) {
        if (i + 1 >= argc) {
          error_ = "option " + a + " needs a value";
          return;
        }
        // The next argument is taken as the value even when it starts with '-'.
        value = argv[++i];
      }
      values_.emplace_back(a, value);
    } else {
      error_ = "unknown option " + a;
      return;
    }
  }
}

bool Args::Has(const std::string& name) const {
  for (const auto& f : flags_) {
    if (f == name) return true;
  }
  for (const auto& v : values_) {
    if (v.first == name) return true;
  }
  return false;
}

std::vector<std::string> Args::Values(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& v : values_) {
    if (v.first == name) out.push_back(v.second);
  }
  return out;
}

std::string Args::Value(const std::string& name, const std::string& fallback) const {
  std::string out = fallback;
  for (const auto& v : values_) {
    // The last value given wins; fallback is returned when the option is absent.
    if (v.first == name) out = v.second;
  }
  return out;
}

int RunTool(const char* prog, int argc, char** argv, const std::vector<Command>& commands,
            void (*main_help)(FILE* out), const char* extra_flag, const char* extra_help) {
  std::setlocale(LC_ALL, "");
  // A reader that went away is a failed write (EPIPE, status 2), told as
  // such, rather than a death by SIGPIPE, whose status the shell owns.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) {
    main_help(stderr);
    return kToolError;
  }
  const std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    main_help(stdout);
    return FinishOutput(prog, 0);
  }
  if (cmd == "--version") {
    std::printf("%s %s\n", prog, VORPIN_TOOLS_VERSION);
    return FinishOutput(prog, 0);
  }
  for (const auto& c : commands) {
    if (cmd != c.name) continue;
    // A --help or -h before "--" shows the command's help without parsing the other arguments.
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--") == 0) break;
      if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
        const bool extra = extra_flag != nullptr &&
                           std::find(c.flags.begin(), c.flags.end(), extra_flag) != c.flags.end();
        std::printf("%s%s%s", c.help, c.pin ? kPinHelp : "", extra ? extra_help : "");
        return FinishOutput(prog, 0);
      }
    }
    Args args(argc - 2, argv + 2, c.value_options, c.flags);
    if (!args.ok()) return Error(prog, std::string(c.name) + ": " + args.error() + " (see --help)");
    // A value option given more than once is refused unless repeatable, and an empty value is
    // refused unless listed in may_be_empty.
    for (const auto& v : c.value_options) {
      if (args.Values(v).size() > 1 &&
          std::find(c.repeatable.begin(), c.repeatable.end(), v) == c.repeatable.end()) {
        return Error(prog, std::string(c.name) + ": " + v + " given more than once (see --help)");
      }
      const auto values = args.Values(v);
      if (std::find(values.begin(), values.end(), "") != values.end() &&
          std::find(c.may_be_empty.begin(), c.may_be_empty.end(), v) == c.may_be_empty.end()) {
        return Error(prog, std::string(c.name) + ": " + v + " needs a value (see --help)");
      }
    }
    // Passing the status through FinishOutput still catches a failed write to standard output.
    return FinishOutput(prog, c.run(args));
  }
  return Error(prog, "unknown command '" + cmd + "' (see --help)");
}

}  // namespace cli
