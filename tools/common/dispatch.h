// A tool's command line: the arguments of one subcommand, the command
// table and the main that dispatches to it.
#ifndef VORPIN_TOOLS_DISPATCH_H
#define VORPIN_TOOLS_DISPATCH_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// The arguments of one subcommand: options with values, flags, the rest.
class Args {
 public:
  // value_options: names that take a value ("--pin-fd"); flags: names
  // that do not. Unknown options and missing values are errors.
  Args(int argc, char** argv, std::vector<std::string> value_options,
       std::vector<std::string> flags);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  bool Has(const std::string& name) const;
  std::string Value(const std::string& name, const std::string& fallback = "") const;
  // Every value of a repeatable option, in the order given.
  std::vector<std::string> Values(const std::string& name) const;
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
  std::vector<std::string> flags_;
  std::vector<std::string> positional_;
  std::string error_;
};

// One subcommand of a tool.
struct Command {
  const char* name;
  const char* summary;
  const char* help;  // the subcommand's --help text
  int (*run)(const Args& args);
  std::vector<std::string> value_options;
  std::vector<std::string> flags;
  bool pin;  // takes the PIN options (their help follows the subcommand's)
  // Value options that may be given more than once; any other one given
  // twice is refused rather than letting the last one win unseen.
  std::vector<std::string> repeatable = {};
  // Value options whose value may be empty; any other one given an empty
  // value is refused rather than taken as not given.
  std::vector<std::string> may_be_empty = {};
};

// A tool's main: --help, --version, "COMMAND --help" (with extra_help for a
// command that takes extra_flag), then the command's arguments and run.
// Standard output is flushed and closed at the end: an output that could
// not be written whole turns a success into kToolError.
// main_help prints the tool's own help to the stream it is given.
int RunTool(const char* prog, int argc, char** argv, const std::vector<Command>& commands,
            void (*main_help)(FILE* out), const char* extra_flag = nullptr,
            const char* extra_help = nullptr);

}  // namespace cli

#endif  // VORPIN_TOOLS_DISPATCH_H
