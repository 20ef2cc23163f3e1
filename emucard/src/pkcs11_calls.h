// The PKCS#11 calls the emulated card answers.
#ifndef EMUCARD_PKCS11_CALLS_H
#define EMUCARD_PKCS11_CALLS_H

#include "emucard.h"

namespace emucard {

// C_GetFunctionList: the card's function list, its unused entries answering
// CKR_FUNCTION_NOT_SUPPORTED.
CK_RV GetFunctionListEntry(CK_FUNCTION_LIST** list);

}  // namespace emucard

#endif
