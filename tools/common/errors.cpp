/*
 * Reports failures on standard error: result codes with their table name and text, tool errors
 * with control bytes escaped, a card module that will not load, and exceptions that escape a
 * tool's main. Each report yields the exit status the tool returns.
 */
#include "errors.h"

#include <cstdio>
#include <exception>

#include "platform/module.h"
#include "text.h"

namespace cli {

int Fail(const char* prog, int32_t code, const std::vector<CodeText>& table) {
  std::fprintf(stderr, "%s: %d %s: %s\n", prog, static_cast<int>(code),
               CodeName(code, table).c_str(), CodeMessage(code, table).c_str());
  // The exit status is the code's low byte: 0x1234 gives 52 and -1 gives 255.
  return static_cast<int>(static_cast<uint32_t>(code) & 0xffu);
}

int Error(const char* prog, const std::string& message) {
  // The message may quote names: shown as ForDisplay shows them.
  std::fprintf(stderr, "%s: %s\n", prog, ForDisplay(message).c_str());
  return kToolError;
}

std::string CodeName(int32_t code, const std::vector<CodeText>& table) {
  for (const auto& c : table) {
    if (c.code == code) return c.name;
  }
  return "CODE_" + std::to_string(code);
}

std::string CodeMessage(int32_t code, const std::vector<CodeText>& table) {
  for (const auto& c : table) {
    if (c.code == code) return c.text;
  }
  return "unknown result code";
}

const char* const kCardModule = "aetpkss1.dll";

std::string ExplainModuleLoad(const char* prog) {
  std::string why = platform::ModuleLoadError(kCardModule);
  // An empty reason means the module loaded, so nothing is printed.
  if (why.empty()) return why;
  const std::string text = std::string("the card's module ") + kCardModule +
                           " cannot be loaded: " + why +
                           " (see \"Using a real card\" in the README)";
  Error(prog, text);
  return text;
}

// Any exception thrown by main_body is printed and turned into kToolError, so no exception leaves
// the program.
int GuardMain(const char* prog, const std::function<int()>& main_body) noexcept {
  try {
    return main_body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: internal error: %s\n", prog, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: internal error: an unknown exception\n", prog);
  }
  return kToolError;
}

}  // namespace cli
