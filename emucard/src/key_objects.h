// The emulated card's objects (certificates, RSA keys, objects as given)
// and the RSA operations of its private keys.
#ifndef EMUCARD_KEY_OBJECTS_H
#define EMUCARD_KEY_OBJECTS_H

#include "card_state.h"

namespace emucard {

// An attribute value as a CK_ULONG or CK_BBOOL.
Bytes UlongBytes(CK_ULONG v);
Bytes BoolBytes(bool v);

// A key from PEM or DER; null when it is neither.
PkeyPtr ReadPrivateKey(const unsigned char* p, size_t len);
PkeyPtr ReadPublicKey(const unsigned char* p, size_t len);

// Adds object to the slot's token, last in listing order: its handle, or
// CK_INVALID_HANDLE without such a reader.
CK_OBJECT_HANDLE AddObject(CK_SLOT_ID slot, Object object);

// The attributes of an RSA key object of class cls.
Object RsaKeyObject(CK_OBJECT_CLASS cls, const EVP_PKEY* key);

// Whether the object holds every attribute of the template.
bool Matches(const Object& o, const CK_ATTRIBUTE* templ, CK_ULONG count);

// The key of a private-key object for CKM_RSA_PKCS without parameter.
CK_RV StartKeyOperation(CK_SESSION_HANDLE h, CK_MECHANISM* mech, CK_OBJECT_HANDLE key, Op op);

void EndKeyOperation(Session* s);

// C_Sign and C_Decrypt: the two-call length convention over one RSA
// operation. The length query (null output) and a too small output keep
// the operation; every other answer ends it.
CK_RV KeyOperation(emucard_call& call, Op op, CK_SESSION_HANDLE h, const unsigned char* in,
                   CK_ULONG in_len, unsigned char* out, CK_ULONG* out_len);

}  // namespace emucard

#endif
