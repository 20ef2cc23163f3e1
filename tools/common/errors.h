// The tools' failure messages: a library code by its name and text, the
// tool's own failures, and why the card's module does not load.
#ifndef VORPIN_TOOLS_ERRORS_H
#define VORPIN_TOOLS_ERRORS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cli {

// Exit status of a failure of the tool itself (bad argument, an input it
// cannot read, an output it cannot write). Neither library uses 2.
constexpr int kToolError = 2;

struct CodeText {
  int32_t code;
  const char* name;
  const char* text;
};

// Prints "PROG: CODE NAME: TEXT" on standard error for a failed library
// call and returns the exit status for it (the code, modulo 256).
int Fail(const char* prog, int32_t code, const std::vector<CodeText>& table);
// Prints "PROG: message" on standard error and returns kToolError.
int Error(const char* prog, const std::string& message);
std::string CodeName(int32_t code, const std::vector<CodeText>& table);
// The code's text from the table ("unknown result code" when it has none).
std::string CodeMessage(int32_t code, const std::vector<CodeText>& table);

// The card's PKCS#11 module, the file both card libraries load.
extern const char* const kCardModule;
// After the card library could not start: when kCardModule does not load,
// says so on standard error with the loader's reason and where the README
// tells how to set a real card up, and returns that text (for a JSON
// answer); says nothing and returns "" when it loads.
std::string ExplainModuleLoad(const char* prog);

// Runs a tool's main and returns its status. Whatever escapes it is told
// on standard error in one line ("PROG: internal error: ...") and gives
// kToolError, instead of ending the process by std::terminate.
int GuardMain(const char* prog, const std::function<int()>& main_body) noexcept;

}  // namespace cli

#endif  // VORPIN_TOOLS_ERRORS_H
