// The check of a signature file against the object's digest, list and file
// table.
#ifndef DOCSEAL_SIGNATURE_CHECK_H
#define DOCSEAL_SIGNATURE_CHECK_H

#include <stdint.h>

#include "Docseal.h"
#include "signed_tree.h"

namespace docseal {

// verify: checks the signature file against the object's digest and list.
// trouble, when given, holds what the walk of a check found besides the
// list.
int32_t VerifyWith(Pkcs7Signature* s, const TreeTrouble* trouble);

}  // namespace docseal

#endif
