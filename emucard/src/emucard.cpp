// The emulated card's control interface (emucard.h): the tests set its readers,
// tokens, objects and faults and read back the calls it received.
#include "emucard.h"

#include <algorithm>
#include <cstring>

#include "card_state.h"
#include "key_objects.h"
#include "pkcs11_calls.h"

using namespace emucard;

namespace {

// Test programs drive the emulated card through these C exports: they add readers and tokens, put
// certificates, RSA keys and raw attribute lists on tokens, and set PINs, token details and
// injected failures. Afterwards they read back the call log and the login and session state. Every
// export works on the one module state returned by M(), which the PKCS#11 entry points also read
// and change, so setup done here is seen by the next card call. kNames is indexed by emucard_fn,
// so its order must follow that enum's values.
const char* const kNames[EMUCARD_FN_COUNT] = {
    "C_GetFunctionList",
    "C_Initialize",
    "C_Finalize",
    "C_GetSlotList",
    "C_OpenSession",
    "C_CloseSession",
    "C_Login",
    "C_Logout",
    "C_FindObjectsInit",
    "C_FindObjects",
    "C_FindObjectsFinal",
    "C_GetAttributeValue",
    "C_SeedRandom",
    "C_GenerateRandom",
    "C_SignInit",
    "C_Sign",
    "C_DecryptInit",
    "C_Decrypt",
    "C_GetSlotInfo",
    "C_GetTokenInfo",
};

// Checks through int so that values outside the enum, negative ones included, are refused before
// they index kNames or the fault tables.
bool ValidFn(emucard_fn fn) {
  const int i = static_cast<int>(fn);
  return i >= 0 && i < static_cast<int>(EMUCARD_FN_COUNT);
}

}  // namespace

extern "C" {

EMUCARD_API CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) { return GetFunctionListEntry(list); }

EMUCARD_API const char* emucard_fn_name(emucard_fn fn) { return ValidFn(fn) ? kNames[fn] : "?"; }

// Replaces the whole module state with a default-constructed Module, dropping readers, objects,
// sessions, faults and the call log together.
EMUCARD_API void emucard_reset(void) { M() = Module(); }

// Slot ids must be unique: a second reader with the same id is refused with -1, and the first
// reader is left unchanged.
EMUCARD_API int emucard_add_reader(CK_SLOT_ID slot, int with_token) {
  if (FindReader(slot) != nullptr) return -1;
  Reader r;
  r.id = slot;
  r.present = with_token != 0;
  M().readers.push_back(std::move(r));
  return 0;
}

// Taking the token out also closes that slot's open sessions; putting it back opens none. An
// unknown slot is ignored, as in the setters below.
EMUCARD_API void emucard_set_token_present(CK_SLOT_ID slot, int present) {
  Reader* r = FindReader(slot);
  if (r == nullptr) return;
  r->present = present != 0;
  if (!r->present) CloseSessionsOf(slot);
}

// Overrides only the count that a C_GetSlotList length query reports, so a test can make that
// count disagree with the list that follows.
EMUCARD_API void emucard_set_reported_slot_count(CK_ULONG count) {
  M().has_reported_count = true;
  M().reported_count = count;
}

EMUCARD_API CK_OBJECT_HANDLE emucard_add_certificate(CK_SLOT_ID slot, const unsigned char* der,
                                                     size_t der_len) {
  Object o;
  o.attrs.emplace_back(CKA_CLASS, UlongBytes(CKO_CERTIFICATE));
  o.attrs.emplace_back(CKA_CERTIFICATE_TYPE, UlongBytes(CKC_X_509));
  o.attrs.emplace_back(CKA_TOKEN, BoolBytes(true));
  o.attrs.emplace_back(CKA_PRIVATE, BoolBytes(false));
  o.attrs.emplace_back(CKA_VALUE, Bytes(der, der + der_len));
  return AddObject(slot, std::move(o));
}

EMUCARD_API CK_OBJECT_HANDLE emucard_add_private_key(CK_SLOT_ID slot, const unsigned char* key,
                                                     size_t key_len) {
  PkeyPtr pkey = ReadPrivateKey(key, key_len);
  if (!pkey) return CK_INVALID_HANDLE;
  Object o = RsaKeyObject(CKO_PRIVATE_KEY, pkey.get());
  o.key = std::move(pkey);  // ownership moved to the object
  return AddObject(slot, std::move(o));
}

EMUCARD_API CK_OBJECT_HANDLE emucard_add_public_key(CK_SLOT_ID slot, const unsigned char* key,
                                                    size_t key_len) {
  PkeyPtr pkey = ReadPublicKey(key, key_len);
  if (!pkey) return CK_INVALID_HANDLE;
  // The parsed key is not kept on the object, so a public key object shows its modulus and
  // exponent but cannot start a sign or decrypt operation.
  return AddObject(slot, RsaKeyObject(CKO_PUBLIC_KEY, pkey.get()));
}

// Attributes are stored as given; a null pValue stores an empty value. Such objects carry no key,
// so they can be found and read but never used to sign or decrypt.
EMUCARD_API CK_OBJECT_HANDLE emucard_add_object(CK_SLOT_ID slot, const CK_ATTRIBUTE* attrs,
                                                CK_ULONG count) {
  Object o;
  for (CK_ULONG i = 0; i < count; ++i) {
    const auto* p = static_cast<const unsigned char*>(attrs[i].pValue);
    o.attrs.emplace_back(attrs[i].type, p ? Bytes(p, p + attrs[i].ulValueLen) : Bytes());
    // is_private follows CKA_PRIVATE only when it is a one-byte value; any other length, or a null
    // value, leaves the default.
    if (attrs[i].type == CKA_PRIVATE && p != nullptr && attrs[i].ulValueLen == 1)
      o.is_private = *p == CK_TRUE;
  }
  return AddObject(slot, std::move(o));
}

// Handles are unique across readers, so the first match is the only one. A null value removes the
// attribute, a new type is appended and an existing one is overwritten; is_private is not changed
// here.
EMUCARD_API int emucard_set_attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                                      const void* value, CK_ULONG len) {
  for (auto& r : M().readers) {
    for (auto& o : r.objects) {
      if (o.handle != object) continue;
      auto& attrs = o.attrs;
      auto it = std::find_if(attrs.begin(), attrs.end(),
                             [type](const auto& a) { return a.first == type; });
      if (value == nullptr) {
        if (it != attrs.end()) attrs.erase(it);
        return 0;
      }
      const auto* p = static_cast<const unsigned char*>(value);
      if (it == attrs.end()) {
        attrs.emplace_back(type, Bytes(p, p + len));
      } else {
        it->second.assign(p, p + len);
      }
      return 0;
    }
  }
  return -1;
}

EMUCARD_API void emucard_set_user_pin(CK_SLOT_ID slot, const char* pin, size_t pin_len) {
  if (Reader* r = FindReader(slot)) r->pin.assign(pin, pin_len);
}

EMUCARD_API void emucard_set_pin_locked(CK_SLOT_ID slot, int locked) {
  if (Reader* r = FindReader(slot)) r->locked = locked != 0;
}

// A limit of 0 means that wrong PINs never lock the token.
EMUCARD_API void emucard_set_pin_retry_limit(CK_SLOT_ID slot, unsigned limit) {
  if (Reader* r = FindReader(slot)) r->retry_limit = limit;
}

EMUCARD_API void emucard_set_token_info(CK_SLOT_ID slot, const char* label,
                                        const char* manufacturer, const char* serial) {
  Reader* r = FindReader(slot);
  if (r == nullptr) return;
  if (label != nullptr) r->label = label;
  if (manufacturer != nullptr) r->manufacturer = manufacturer;
  if (serial != nullptr) r->serial = serial;
}

// These flags are ORed onto the fixed flags that C_GetTokenInfo reports; they cannot clear those.
EMUCARD_API void emucard_set_token_flags(CK_SLOT_ID slot, CK_FLAGS flags) {
  if (Reader* r = FindReader(slot)) r->extra_flags = flags;
}

EMUCARD_API void emucard_fail_nth(emucard_fn fn, unsigned nth, CK_RV rv) {
  if (!ValidFn(fn) || nth == 0) return;
  M().nth[fn].push_back({nth, rv});
}

EMUCARD_API void emucard_fail_always(emucard_fn fn, CK_RV rv) {
  if (!ValidFn(fn)) return;
  M().always[fn] = rv;
}

EMUCARD_API size_t emucard_call_count(void) { return M().log.size(); }

EMUCARD_API int emucard_get_call(size_t i, emucard_call* out) {
  if (out == nullptr || i >= M().log.size()) return -1;
  *out = M().log[i];
  return 0;
}

EMUCARD_API void emucard_clear_log(void) { M().log.clear(); }

EMUCARD_API int emucard_initialized(void) { return M().initialized ? 1 : 0; }

EMUCARD_API int emucard_open_sessions(void) { return static_cast<int>(M().sessions.size()); }

EMUCARD_API int emucard_logged_in(CK_SLOT_ID slot) {
  const Reader* r = FindReader(slot);
  return r != nullptr && r->logged_in ? 1 : 0;
}

}  // extern "C"
