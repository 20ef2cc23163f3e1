// docseal: signs and verifies files and directories with the card, reads
// signature files and the card's certificate, validates certificates.
// Each subcommand drives one flat entry point of the signing library; the
// exit status is the library's result code (0 for success).
#include <cstdio>
#include <string>
#include <vector>

#include "docseal_tool.h"
#include "platform/process.h"

namespace docseal_tool {
namespace {

using cli::Command;
using cli::kCardModule;

// The help line for the tool-wide JSON flag, handed to cli::RunTool together with the flag's name
// "--json".
const char* const kJsonHelp = "  --json            one JSON object on standard output\n";

// Both MainHelp and main reach the command table through this function, so they share one vector
// that is built on the first call. Each entry holds the name, summary, help text, handler, value
// options and flags, then a bool. That bool is true only for sign, timestamp and pin, the three
// commands that read a PIN. In verify and verify-local the ninth field names --ca, which their
// help calls repeatable.
const std::vector<Command>& Commands() {
  // Sign's value options are --signer and --output followed by the shared PIN options. The
  // immediately invoked lambda builds them once, and a function-local static is initialised only
  // once even under threads.
  static const std::vector<std::string> kSignOptions = [] {
    std::vector<std::string> v = {"--signer", "--output"};
    // The PIN options are appended after sign's own two, so the list ends with every entry of
    // cli::kPinOptions in its order.
    v.insert(v.end(), cli::kPinOptions.begin(), cli::kPinOptions.end());
    return v;
  }();
  // This table copies kSignOptions into the sign entry. kSignOptions is declared above it in the
  // same function, so it is already initialised when the table is built.
  static const std::vector<Command> commands = {
      {"sign",
       "sign a file or directory (or several) with the card",
       "usage: docseal sign [--signer TEXT] [--output SIG] [PIN option] PATH...\n"
       "\n"
       "Signs PATH with the card into a detached signature file: PATH.sig for a\n"
       "file, PATH/dir.sig for a directory, or SIG. The file appears only once\n"
       "it is whole. With several paths each gets PATH.sig beside it.\n"
       "  --signer TEXT     the signer's text stored in the signature (empty or\n"
       "                    none: one space)\n"
       "  --output SIG      the signature file (one path only)\n",
       RunSign,
       kSignOptions,
       cli::kPinFlags,
       true,
       {},
       {"--signer"}},
      {"verify",
       "verify a file, directory or time-stamp against its signature",
       "usage: docseal verify [--signature SIG] [TRUST OPTION]... [--json] [PATH]\n"
       "\n"
       "Checks PATH against SIG (by default PATH.sig, or PATH/dir.sig for a\n"
       "directory); with SIG alone the path is the one SIG is named after (the\n"
       "directory of a dir.sig, X for X.sig), and a time-stamp signature is\n"
       "checked by itself. Prints the signer's text, certificate and signing\n"
       "time, or what does not match (added, missing and modified names).\n"
       "\n"
       "\"valid\" means intact and signed by a trusted certificate: its chain\n"
       "leads to the system's trust store or a --ca certificate, it is within\n"
       "its validity and its key usage allows signing. An intact signature by\n"
       "a signer who is not trusted exits with status 50.\n"
       "  --signature SIG   the signature file\n"
       "  --ca FILE         also trust the CA certificate(s) in FILE (PEM or DER;\n"
       "                    repeatable)\n"
       "  --validate URL    also ask the XKMS service at URL about the signer\n"
       "  --no-trust-check  check the integrity only, not who signed\n",
       RunVerify,
       {"--signature", "--ca", "--validate"},
       {"--json", "--no-trust-check"},
       false,
       {"--ca"}},
      {"verify-local",
       "verify a directory against the list in its dir.sig",
       "usage: docseal verify-local [TRUST OPTION]... [--json] DIR/dir.sig\n"
       "\n"
       "Checks the files that the directory signature lists, in the directory\n"
       "that holds it. Files added since are not seen. The signer is judged as\n"
       "by verify (--ca FILE, --validate URL, --no-trust-check).\n",
       RunVerifyLocal,
       {"--ca", "--validate"},
       {"--json", "--no-trust-check"},
       false,
       {"--ca"}},
      {"info",
       "print the signer of a signature or time-stamp file",
       "usage: docseal info [--json] SIG\n"
       "\n"
       "Prints the signer's text, the certificate's subject and issuer and the\n"
       "signing time; the signature is not verified.\n",
       RunInfo,
       {},
       {"--json"},
       false},
      {"cert",
       "print the signer's certificate of a signature file",
       "usage: docseal cert [--pem] [--output FILE] SIG\n"
       "\n"
       "Prints the signer's certificate as Base64 text of its DER bytes.\n"
       "  --pem             as a PEM certificate\n"
       "  --output FILE     write it to FILE\n",
       RunCert,
       {"--output"},
       {"--pem"},
       false},
      {"timestamp", "make a time-stamp signature with the card",
       "usage: docseal timestamp [--output FILE] [PIN option]\n"
       "\n"
       "Signs the fixed time-stamp text with the card. Without --output the\n"
       "signature is printed as Base64 text; with --output FILE it is written\n"
       "as DER like every signature file. 'docseal info FILE' shows its signer\n"
       "and signing time, 'docseal verify --signature FILE' checks it.\n",
       RunTimestamp,
       [] {
         // Timestamp's value options are built the same way as sign's, but inline: --output and
         // then the PIN options.
         std::vector<std::string> v = {"--output"};
         v.insert(v.end(), cli::kPinOptions.begin(), cli::kPinOptions.end());
         return v;
       }(),
       cli::kPinFlags, true},
      {"pin", "check a PIN on the card",
       "usage: docseal pin [PIN option]\n"
       "\n"
       "Logs in to the card with the PIN and out again.\n",
       RunPin, cli::kPinOptions, cli::kPinFlags, true},
      {"card",
       "print the card's signing certificate and its fields",
       "usage: docseal card [--json | --pem [--output FILE]]\n"
       "       docseal card --list [--json]\n"
       "\n"
       "Reads the signing certificate from the card (no PIN needed) and prints\n"
       "the token it is on, its whole subject, e-mail, issuer, serial and\n"
       "validity, and the fields the card library gives from fixed places.\n"
       "  --pem             print the certificate as PEM instead\n"
       "  --output FILE     write the PEM to FILE (with --pem only)\n"
       "  --list            list every slot of the card's module and its token;\n"
       "                    the first slot holding a token is the one used\n",
       RunCard,
       {"--output"},
       {"--json", "--pem", "--list"},
       false},
      {"validate",
       "ask an XKMS service whether a certificate is valid",
       "usage: docseal validate --url URL (CERT | --card)\n"
       "\n"
       "Posts an XKMS \"Validate\" request for the certificate in the file CERT\n"
       "(PEM, DER or Base64) or the card's signing certificate to URL (http).\n"
       "Exit status 0 when valid, else the reason's code (23 issuer trust,\n"
       "24 status, 25 validity interval, 26 signature).\n",
       RunValidate,
       {"--url"},
       {"--card"},
       false},
  };
  // The vector is returned by reference to a function-local static that lives until the program
  // ends, so the reference stays valid for callers such as RunTool.
  return commands;
}

// The top-level usage text, which is given to cli::RunTool as its help printer. The list of
// commands in it is generated from Commands(), so a new table entry appears here without further
// change.
void MainHelp(FILE* out) {
  std::fprintf(out,
               "usage: docseal COMMAND [OPTION]... [ARG]...\n"
               "\n"
               "Signs and verifies files and directories with the IC card.\n"
               "\n"
               "Commands:\n");
  // %-14s pads each name to 14 columns. The longest name, "verify-local", has 12 characters, so
  // every summary starts in the same column after the two-space indent.
  for (const auto& c : Commands()) std::fprintf(out, "  %-14s %s\n", c.name, c.summary);
  // The three placeholders are filled from the same constants the tool returns and loads:
  // cli::kToolError, kUntrusted (50) and kCardModule. This keeps the help text in step with the
  // actual exit statuses and module name.
  std::fprintf(out,
               "\n"
               "'docseal COMMAND --help' tells more. The exit status is 0 on success, the\n"
               "library's result code otherwise (with a one-line message naming it), %d\n"
               "when the tool itself cannot go on (a bad argument, a file it cannot read\n"
               "or write), and %d for an intact signature whose signer is not trusted.\n"
               "The card is reached through the PKCS#11 module \"%s\" on the\n"
               "loader's path.\n",
               cli::kToolError, kUntrusted, kCardModule);
}

}  // namespace

}  // namespace docseal_tool

int main(int argc, char** argv) {
  using namespace docseal_tool;
  // A check parses a large signature several times over.
  platform::ReturnLargeBlocksAtOnce();
  // The lambda captures argc and argv by reference. It runs inside cli::GuardMain, and its return
  // value becomes the exit status.
  return cli::GuardMain(kProg, [&] {
    // Besides the arguments, RunTool gets the command table, the top-level help printer, and the
    // name and help line of the tool-wide JSON flag.
    return cli::RunTool(kProg, argc, argv, Commands(), MainHelp, "--json", kJsonHelp);
  });
}
