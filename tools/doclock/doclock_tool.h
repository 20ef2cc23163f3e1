// The doclock tool's commands and what they share: the library's codes and
// their exit statuses, the input, the output and the checks made before
// the card is used. wrap.cpp holds encrypt and decrypt, cert.cpp cert;
// doclock.cpp the command table and main.
#ifndef VORPIN_TOOLS_DOCLOCK_TOOL_H
#define VORPIN_TOOLS_DOCLOCK_TOOL_H

#include <Doclock.h>
#include <exchpack_dll.h>  // the codes Doclock passes on

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli.h"

namespace doclock_tool {

extern const char* const kProg;

// Every code the tool may meet, Doclock's and the exchange library's.
const std::vector<cli::CodeText>& Codes();

// The exit status of each library code. The exchange codes -1xx exit with
// 1xx - 90 (11 to 48), so that the status still tells the code; a code the
// table does not know exits with kOtherCode.
struct ExitStatus {
  int32_t code;
  int status;
};
inline constexpr ExitStatus kExitStatuses[] = {
    {DOCLOCK_OK, 0},
    {DOCLOCK_ERR_RECORD, 1},
    {DOCLOCK_ERR_CARD_START, 23},
    {EXCHPACK_ERR_ARGUMENT, 11},
    {EXCHPACK_ERR_MEMORY, 12},
    {EXCHPACK_ERR_INTERNAL, 13},
    {EXCHPACK_ERR_RECIPIENT_CERT, 20},
    {EXCHPACK_ERR_OUTPUT_TOO_SMALL, 21},
    {EXCHPACK_ERR_CARD, 30},
    {EXCHPACK_ERR_PIN, 31},
    {EXCHPACK_ERR_LOGIN, 32},
    {EXCHPACK_ERR_CARD_CERT, 33},
    {EXCHPACK_ERR_SIGN, 34},
    {EXCHPACK_ERR_KEY_DECRYPT, 35},
    {EXCHPACK_ERR_NOT_STRUCTURE, 40},
    {EXCHPACK_ERR_BAD_SIGNATURE, 41},
    {EXCHPACK_ERR_NOT_RECIPIENT, 42},
    {EXCHPACK_ERR_CONTENT, 43},
    {EXCHPACK_ERR_NO_SIGNER_CERT, 44},
    {EXCHPACK_ERR_WEAK_CIPHER, 45},
    {EXCHPACK_ERR_WEAK_DIGEST, 46},
    {EXCHPACK_ERR_WEAK_KEY, 47},
    {EXCHPACK_ERR_UNSUPPORTED, 48},
};
inline constexpr int kOtherCode = 99;

int Usage(const std::string& message);

// With --json, one object on standard output: the library's code, its
// name and text, the exit status, and the fields of a success.
int Report(const cli::Args& args, int32_t code,
           nlohmann::ordered_json fields = nlohmann::ordered_json::object());

// The input: one file argument or standard input ("-" or none).
std::string InputPath(const cli::Args& args);
// The most input a call can take: sizes cross the library as 32-bit
// counts, and room more bytes must fit beside the input in the answer.
uint64_t InputLimit(size_t room);
// Reads the input; one larger than max_bytes is refused, a regular file from
// its size before anything of it is read.
bool ReadInput(const cli::Args& args, uint64_t max_bytes, std::string* data, int* status);
// Checks before the PIN is asked for that the output can be written: a
// terminal is refused for binary data, and FILE must be a regular file or
// new, in an existing directory that can be written into.
bool OutputWritable(const std::string& path, bool binary, int* status);
// Everything that can be checked without the card, in the order a user
// fixes it: the options, where the PIN and the data come from, the output.
bool Preflight(const cli::Args& args, int* status);
// Writes the library's result to the --output (standard output by
// default) and reports the success.
int WriteOutput(const cli::Args& args, const unsigned char* data, int32_t size);

// The commands.
int RunEncrypt(const cli::Args& args);
int RunDecrypt(const cli::Args& args);
int RunCert(const cli::Args& args);

}  // namespace doclock_tool

#endif  // VORPIN_TOOLS_DOCLOCK_TOOL_H
