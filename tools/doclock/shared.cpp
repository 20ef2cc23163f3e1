// What the doclock commands share: the codes and their statuses, the
// input, the output, and the checks made before the card is used.
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "card_view.h"
#include "doclock_tool.h"
#include "platform/file_status.h"
#include "platform/terminal.h"

namespace doclock_tool {
namespace {

int StatusOf(int32_t code) {
  for (const auto& row : kExitStatuses) {
    if (row.code == code) return row.status;
  }
  return kOtherCode;
}

}  // namespace

const char* const kProg = "doclock";

const std::vector<cli::CodeText>& Codes() {
  static const std::vector<cli::CodeText> codes = {
#define DOCLOCK_CODE_ROW_(name, value, text) {value, #name, text},
      DOCLOCK_RESULT_CODES(DOCLOCK_CODE_ROW_)
#undef DOCLOCK_CODE_ROW_
#define EXCHPACK_CODE_ROW_(name, value, text) {value, #name, text},
          EXCHPACK_RESULT_CODES(EXCHPACK_CODE_ROW_)
#undef EXCHPACK_CODE_ROW_
  };
  return codes;
}

int Usage(const std::string& message) { return cli::Error(kProg, message + " (see --help)"); }

int Report(const cli::Args& args, int32_t code, nlohmann::ordered_json fields) {
  int status = StatusOf(code);
  if (code != DOCLOCK_OK) cli::Fail(kProg, code, Codes());  // the message names the code
  if (code == DOCLOCK_ERR_CARD_START) cli::ExplainModuleLoad(kProg);
  if (code == EXCHPACK_ERR_PIN || code == EXCHPACK_ERR_LOGIN) cli::AfterPinRefused(kProg);
  if (!args.Has("--json")) return status;
  nlohmann::ordered_json out = {{"code", code},
                                {"result", cli::CodeName(code, Codes())},
                                {"message", cli::CodeMessage(code, Codes())},
                                {"exit", status}};
  out.update(fields);
  if (!cli::PrintJson(kProg, out) || std::fflush(stdout) != 0) return cli::kToolError;
  return status;
}

std::string InputPath(const cli::Args& args) {
  const auto& pos = args.positional();
  return pos.empty() ? "-" : pos[0];
}

uint64_t InputLimit(size_t room) {
  constexpr size_t kMax = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  return room >= kMax ? 0 : kMax - room;
}

bool ReadInput(const cli::Args& args, uint64_t max_bytes, std::string* data, int* status) {
  if (args.positional().size() > 1) {
    *status = Usage("one input at a time");
    return false;
  }
  // Room for a regular file's bytes up front: reading then neither copies
  // the bytes again as the buffer grows nor leaves the old buffers behind.
  const std::string path = InputPath(args);
  platform::FileStatus st;
  if (path != "-" && platform::StatPath(path, &st) && st.kind == platform::PathKind::kFile &&
      st.size <= max_bytes) {
    data->reserve(static_cast<size_t>(st.size));
  }
  std::string error;
  if (!cli::ReadFile(path, data, &error, max_bytes)) {
    *status = cli::Error(kProg, error);
    return false;
  }
  return true;
}

// What a PIN option reads from, as the file it refers to; false when there
// is no such option or it cannot be looked at (reading it fails later).
bool PinSource(const cli::Args& args, platform::FileStatus* st) {
  if (args.Has("--pin-stdin")) return platform::StatDescriptor(platform::kStandardInput, st);
  if (args.Has("--pin-file")) return platform::StatPath(args.Value("--pin-file"), st);
  if (!args.Has("--pin-fd")) return false;
  const std::string v = args.Value("--pin-fd");
  char* end = nullptr;
  long fd = std::strtol(v.c_str(), &end, 10);
  return !v.empty() && *end == '\0' && fd >= 0 && fd <= 65535 &&
         platform::StatDescriptor(static_cast<int>(fd), st);
}

// Standard input (or any one pipe, terminal or file) carries either the PIN
// or the data, never both: the data would swallow the PIN line (or the PIN
// read take the data's first line). What the two refer to is compared, not
// how they are named ("--pin-fd 00", "/dev/stdin").
bool PinAndInputApart(const cli::Args& args, int* status) {
  platform::FileStatus pin, data;
  const std::string input = InputPath(args);
  bool data_known = input == "-" ? platform::StatDescriptor(platform::kStandardInput, &data)
                                 : platform::StatPath(input, &data);
  const bool pin_known = PinSource(args, &pin);
  if (data_known && pin_known && platform::SameFile(pin, data)) {
    *status = Usage(
        "the PIN and the data cannot both come from standard input: give INPUT as a "
        "file, or the PIN with --pin-fd N or --pin-file FILE");
    return false;
  }
  // The recipient's certificate (encrypt) is read whole first: from the
  // stream the data or the PIN comes from, it would leave them nothing. A
  // regular file that two names open apart is read by each from its start.
  const std::string cert_path = args.Value("--cert");
  platform::FileStatus cert;
  const bool cert_known =
      !cert_path.empty() &&
      (cert_path == "-" ? platform::StatDescriptor(platform::kStandardInput, &cert)
                        : platform::StatPath(cert_path, &cert));
  const auto shares = [&](bool known, const platform::FileStatus& other, bool other_on_stdin) {
    return known && cert_known && platform::SameFile(cert, other) &&
           (cert.kind != platform::PathKind::kFile || (cert_path == "-" && other_on_stdin));
  };
  if (shares(data_known, data, input == "-") || shares(pin_known, pin, args.Has("--pin-stdin"))) {
    *status = Usage(
        "the recipient's certificate cannot come from the standard input that carries the "
        "data or the PIN: give --cert FILE");
    return false;
  }
  return true;
}

bool OutputWritable(const std::string& path, bool binary, int* status) {
  if (path == "-") {
    if (binary && platform::IsTerminal(platform::kStandardOutput)) {
      *status = cli::Error(kProg, "not writing binary data to a terminal: give --output FILE");
      return false;
    }
    return true;
  }
  std::string problem = cli::OutputProblem(path);
  if (!problem.empty()) {
    *status = cli::Error(kProg, problem);
    return false;
  }
  return true;
}

bool Preflight(const cli::Args& args, int* status) {
  if (args.Has("--json") && args.Value("--output", "-") == "-") {
    *status = Usage("--json prints the result on standard output: give the data --output FILE");
    return false;
  }
  return PinAndInputApart(args, status) &&
         OutputWritable(args.Value("--output", "-"), true, status);
}

int WriteOutput(const cli::Args& args, const unsigned char* data, int32_t size) {
  std::string path = args.Value("--output", "-");
  std::string error;
  if (!cli::WriteFileAtomic(path, data, static_cast<size_t>(size), &error)) {
    return cli::Error(kProg, error);
  }
  if (path != "-")
    std::fprintf(stderr, "%s: wrote %d bytes to '%s'\n", kProg, static_cast<int>(size),
                 cli::ForDisplay(path).c_str());
  // The name as UTF-8 without loss: its bytes may be in no encoding at all.
  return Report(args, DOCLOCK_OK, {{"output", cli::NameUtf8(path)}, {"bytes", size}});
}

}  // namespace doclock_tool
