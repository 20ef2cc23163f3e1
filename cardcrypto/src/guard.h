// The card library's guard: whatever escapes a body is reported as a
// failed allocation, the one failure of its own the code table has.
#ifndef CARDCRYPTO_GUARD_H
#define CARDCRYPTO_GUARD_H

#include <stdint.h>

#include "common/guard.h"
#include "vorpin_dll.h"

template <class Body>
int32_t Guarded(Body body) noexcept {
  return common::Guarded(VORPIN_ERR_MEMORY, body);
}

#endif
