// What the tools read of the card themselves, through the card's module
// loaded with the platform loader: every slot and its token, the state of
// the PIN, and whether the card's objects contradict each other. The
// module is started and stopped within each reading, before the libraries
// start it for the card work, and the libraries' exports stay as they are.
#ifndef VORPIN_TOOLS_CARD_VIEW_H
#define VORPIN_TOOLS_CARD_VIEW_H

#include <string>
#include <vector>

namespace cli {

struct SlotView {
  unsigned long id = 0;
  std::string description;  // the reader
  bool has_token = false;
  std::string label, manufacturer, model, serial;  // the token, blanks trimmed
  unsigned long flags = 0;                         // the token's flags (CKF_*)
};

struct CardView {
  bool read = false;            // the module loaded and answered
  std::vector<SlotView> slots;  // every slot, in the module's order
  int first = -1;               // the first slot holding a token: the one the libraries use
  // The first token's certificates and the keys visible without a login
  // contradict each other about which pair signs: the card library keeps
  // the listing order there.
  bool conflict = false;
};

CardView ReadCardView();

// "'Demo Card' (SoftHSM project, serial 4d3c...)".
std::string TokenName(const SlotView& slot);

// What the token's PIN flags say, or "": a locked PIN, a final try, a
// count of wrong PINs.
std::string PinWarning(unsigned long flags);

// The warning about a card whose objects contradict each other, on
// standard error, when view.conflict.
void WarnConflict(const char* prog, const CardView& view);

// Whether the first token's private keys, seen through a login of the
// tool's own on a read-only session with pin, contradict its certificates
// about which pair signs (a signing key with the encryption certificate's
// CKA_ID): the card library then keeps the keys' listing order. The tool
// logs out, closes the session and stops the module again. Only for a PIN
// the card has accepted: a refused login would cost one of its tries.
bool KeysContradict(const std::string& pin);

// After card work in which the card accepted pin: the warning about keys
// that contradict the certificates, on standard error, when they do.
void WarnKeysContradict(const char* prog, const std::string& pin);

// After card work that failed: "prog: the card used: 'Demo Card' (...)" on
// standard error, when a token was read.
void NameTokenUsed(const char* prog, const CardView& view);

// Before a PIN is asked for: the conflict and the PIN's state on standard
// error (each line "prog: ..."), and the prompt naming the token ("card
// 'Demo Card' (...), PIN: "), or "PIN: " when no token can be read.
std::string BeforePin(const char* prog);

// After the card refused a PIN: the token used and what its flags now
// say, on standard error.
void AfterPinRefused(const char* prog);

}  // namespace cli

#endif
