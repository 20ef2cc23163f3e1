// The PIN: its options, its reading without echo, its wiping.
#ifndef VORPIN_TOOLS_PIN_H
#define VORPIN_TOOLS_PIN_H

#include <string>
#include <vector>

#include "dispatch.h"

namespace cli {

// The PIN options every card subcommand takes.
extern const std::vector<std::string> kPinOptions;  // --pin-fd, --pin-file
extern const std::vector<std::string> kPinFlags;    // --pin-stdin
extern const char* const kPinHelp;

// Reads the PIN from --pin-stdin, --pin-fd N or --pin-file FILE (first
// line), or else prompts on the terminal without echo. Never from an
// argument. On failure returns false with a message in *error.
// With prog, the card is read first: warnings go to standard error and
// the prompt names the token (card_view.h BeforePin).
bool ReadPin(const Args& args, std::string* pin, std::string* error, const char* prog = nullptr);
// Overwrites and clears a string that held a PIN.
void Wipe(std::string* s);

}  // namespace cli

#endif  // VORPIN_TOOLS_PIN_H
