// Standard output: the JSON answers and the checked close at a tool's end.
#ifndef VORPIN_TOOLS_OUTPUT_H
#define VORPIN_TOOLS_OUTPUT_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "errors.h"

namespace cli {

// {"code": CODE, "result": "NAME"}, the start of every JSON answer.
nlohmann::ordered_json JsonResult(int32_t code, const std::vector<CodeText>& table);
// Writes one JSON object and a newline to standard output. Never throws:
// text that is not UTF-8 becomes U+FFFD, and any other failure is told on
// standard error ("PROG: ...") and gives false.
bool PrintJson(const char* prog, const nlohmann::ordered_json& object);

// Flushes and closes standard output at a tool's end and returns its exit
// status: a command whose output did not all arrive has not succeeded, even
// when its own work did (kToolError, told on standard error once); a failed
// command keeps its status. Once the flush went through nothing is lost, so
// a standard output closed before the start (EBADF at the close of a stream
// nothing was written to) is no failure.
int FinishOutput(const char* prog, int status);

// The message for a failed write to standard output; the close at the
// end then does not tell it again.
std::string StdoutFailure();

}  // namespace cli

#endif  // VORPIN_TOOLS_OUTPUT_H
