// doclock: wraps data for a recipient's certificate with the card, unwraps
// it, and reads the signer's certificate out of a wrapped structure. Each
// subcommand drives one entry point of the exchange library. The library's
// (negative) result codes become exit statuses below 126 through one table,
// kExitStatuses: statuses of 126 and up mean "not executable", "not found"
// and "killed by a signal" to the shell.
#include <cstdio>
#include <string>
#include <vector>

#include "doclock_tool.h"

namespace doclock_tool {
namespace {

using cli::Command;

std::vector<std::string> WithPin(std::vector<std::string> v) {
  v.insert(v.end(), cli::kPinOptions.begin(), cli::kPinOptions.end());
  return v;
}

std::vector<std::string> Flags(std::vector<std::string> v, bool pin) {
  if (pin) v.insert(v.end(), cli::kPinFlags.begin(), cli::kPinFlags.end());
  return v;
}

const char* const kJsonHelp =
    "  --json            one JSON object on standard output: the library's code\n"
    "                    (\"code\", \"result\", \"message\") and the exit status (\"exit\")\n";

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"encrypt", "wrap data for a recipient's certificate with the card",
       "usage: doclock encrypt --cert RECIPIENT [--output FILE] [--json] [PIN option] [INPUT]\n"
       "\n"
       "Wraps INPUT (or standard input) for the certificate RECIPIENT (PEM, DER or\n"
       "Base64), signed with the card, and writes the exchange structure to FILE\n"
       "(or standard output, never a terminal). FILE appears only once it is whole.\n"
       "With the data on standard input, the PIN comes from --pin-fd or --pin-file.\n",
       RunEncrypt, WithPin({"--cert", "--output"}), Flags({"--json"}, true), true},
      {"decrypt", "unwrap an exchange structure with the card",
       "usage: doclock decrypt [--output FILE] [--json] [PIN option] [INPUT]\n"
       "\n"
       "Checks the signature of the exchange structure INPUT (or standard input),\n"
       "unwraps it with the card's encryption key and writes the data to FILE (or\n"
       "standard output, never a terminal). With the structure on standard input,\n"
       "the PIN comes from --pin-fd or --pin-file.\n",
       RunDecrypt, WithPin({"--output"}), Flags({"--json"}, true), true},
      {"cert",
       "print the signer's certificate of an exchange structure",
       "usage: doclock cert [--pem | --json] [--output FILE] [INPUT]\n"
       "\n"
       "Prints the signing certificate inside the exchange structure as Base64\n"
       "text of its DER bytes (or PEM with --pem, or in the \"certificate\" field\n"
       "of the JSON object with --json). Needs no card.\n",
       RunCert,
       {"--output"},
       Flags({"--pem", "--json"}, false),
       false},
  };
  return commands;
}

void MainHelp(FILE* out) {
  std::fprintf(out,
               "usage: doclock COMMAND [OPTION]... [INPUT]\n"
               "\n"
               "Wraps and unwraps exchange data with the IC card.\n"
               "\n"
               "Commands:\n");
  for (const auto& c : Commands()) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
  std::fprintf(out,
               "\n"
               "'doclock COMMAND --help' tells more.\n"
               "\n"
               "Exit status (a failed library call also prints its code on standard error):\n"
               "  %3d  success\n"
               "  %3d  the tool itself cannot go on (argument, file, output)\n",
               0, cli::kToolError);
  for (const auto& row : kExitStatuses) {
    if (row.code == DOCLOCK_OK) continue;
    std::fprintf(out, "  %3d  %d %s\n", row.status, static_cast<int>(row.code),
                 cli::CodeName(row.code, Codes()).c_str());
  }
  std::fprintf(out, "  %3d  any other library code\n", kOtherCode);
}

}  // namespace

}  // namespace doclock_tool

int main(int argc, char** argv) {
  using namespace doclock_tool;
  return cli::GuardMain(kProg, [&] {
    return cli::RunTool(kProg, argc, argv, Commands(), MainHelp, "--json", kJsonHelp);
  });
}
