// One bracket of card work: vorpin_init, and vorpin_fini on every way out
// of the scope, also after a start that failed (a start that failed half
// way leaves the module loaded, and every later start in the process would
// fail) or was never tried. Taken under the caller's card lock.
#ifndef COMMON_CARD_BRACKET_H
#define COMMON_CARD_BRACKET_H

#include "vorpin_dll.h"

namespace card {

class Bracket {
 public:
  Bracket() = default;
  ~Bracket() { vorpin_fini(); }
  Bracket(const Bracket&) = delete;
  Bracket& operator=(const Bracket&) = delete;

  // Starts the card library; false when it could not be started.
  bool Start() noexcept { return vorpin_init() == VORPIN_OK; }
};

}  // namespace card

#endif
