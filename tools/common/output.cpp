/*
 * Writes JSON answers to standard output, and at the end closes it with the result checked. A
 * file-local flag ties StdoutFailure to FinishOutput: once a caller has reported a failed write
 * through StdoutFailure, FinishOutput does not print its own message, so each failure is told
 * once.
 */
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "errors.h"

namespace cli {
namespace {

// Set once a failed write to standard output was told, so that the close
// at the end does not tell it again.
bool stdout_failure_told = false;

}  // namespace

std::string StdoutFailure() {
  stdout_failure_told = true;
  return std::string("cannot write to standard output: ") + std::strerror(errno);
}

nlohmann::ordered_json JsonResult(int32_t code, const std::vector<CodeText>& table) {
  return nlohmann::ordered_json{{"code", code}, {"result", CodeName(code, table)}};
}

bool PrintJson(const char* prog, const nlohmann::ordered_json& object) {
  std::string text;
  try {
    // The replace handler puts U+FFFD for invalid UTF-8 instead of throwing; the catch covers any
    // other exception from dump.
    text = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    Error(prog, std::string("cannot put the answer into JSON: ") + e.what());
    return false;
  }
  text += '\n';
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    Error(prog, StdoutFailure());
    return false;
  }
  return true;
}

int FinishOutput(const char* prog, int status) {
  errno = 0;
  bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
  int saved = errno;
  // EBADF at the close is ignored only when the flush already succeeded, because then nothing was
  // left unwritten.
  if (std::fclose(stdout) != 0 && ok && errno != EBADF) {
    ok = false;
    saved = errno;
  }
  if (ok) return status;
  if (!stdout_failure_told) {
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", prog,
                 std::strerror(saved != 0 ? saved : EIO));
  }
  // A command that succeeded becomes kToolError, while a failing status is kept as it is.
  return status == 0 ? kToolError : status;
}

}  // namespace cli
