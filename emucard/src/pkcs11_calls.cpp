// The PKCS#11 calls of the emulated card, each logged with its arguments
// and answer, and its function list.
#include "pkcs11_calls.h"

#include <openssl/rand.h>

#include <algorithm>

#include "card_state.h"
#include "key_objects.h"

namespace emucard {
namespace {

// Implements the PKCS#11 entry points the emulated card answers, over the shared module state from
// M(). Each entry hands Run its function id and a lambda. The lambda first records its arguments
// in the call record, then checks for an injected failure through Faulted, or through OnSlot and
// OnSession, which receive the call record. It then validates against readers and sessions and
// returns the answer. Session calls need a handle from C_OpenSession, and C_Sign or C_Decrypt need
// the matching init. MakeFunctionList builds the table once, pointing unused entries at a stub.
CK_RV Initialize(void* args) {
  return Run(EMUCARD_C_Initialize, [&](emucard_call& call) {
    call.null_arg = args == nullptr;
    CK_RV rv;
    if (Faulted(call.fn, &rv)) return rv;
    // A second C_Initialize without C_Finalize is refused; args is recorded but otherwise not
    // read.
    if (M().initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    M().initialized = true;
    return CKR_OK;
  });
}

CK_RV Finalize(void* reserved) {
  return Run(EMUCARD_C_Finalize, [&](emucard_call& call) {
    call.null_arg = reserved == nullptr;
    CK_RV rv;
    if (Faulted(call.fn, &rv)) return rv;
    Module& m = M();
    if (!m.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (reserved != nullptr) return CKR_ARGUMENTS_BAD;
    // Ends all sessions and logins but keeps readers, objects, faults and the log, so a test can
    // initialize again against the same card.
    m.sessions.clear();
    for (auto& r : m.readers) r.logged_in = false;
    m.initialized = false;
    return CKR_OK;
  });
}

CK_RV GetSlotList(CK_BBOOL token_present, CK_SLOT_ID* list, CK_ULONG* count) {
  return Run(EMUCARD_C_GetSlotList, [&](emucard_call& call) {
    call.token_present = token_present;
    call.null_arg = list == nullptr;
    call.count = count != nullptr ? *count : 0;
    CK_RV rv;
    if (Faulted(call.fn, &rv)) return rv;
    Module& m = M();
    if (!m.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (count == nullptr) return CKR_ARGUMENTS_BAD;
    std::vector<CK_SLOT_ID> ids;
    for (const auto& r : m.readers)
      if (!token_present || r.present) ids.push_back(r.id);
    if (list == nullptr) {
      *count = m.has_reported_count ? m.reported_count : ids.size();
      call.result = *count;
      return CKR_OK;
    }
    // Too small a buffer reports the needed count but leaves call.result unset.
    if (*count < ids.size()) {
      *count = ids.size();
      return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(ids.begin(), ids.end(), list);
    *count = ids.size();
    call.result = *count;
    return CKR_OK;
  });
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* application, CK_NOTIFY notify,
                  CK_SESSION_HANDLE* session) {
  return Run(EMUCARD_C_OpenSession, [&](emucard_call& call) {
    call.slot = slot;
    call.flags = flags;
    call.null_arg = application == nullptr && notify == nullptr;
    CK_RV rv;
    Reader* r;
    if (!OnSlot(call, slot, &r, &rv)) return rv;
    if (!r->present) return CKR_TOKEN_NOT_PRESENT;
    Module& m = M();
    // CKF_SERIAL_SESSION must be set; CKF_RW_SESSION is not checked, so read-only sessions are
    // accepted.
    if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (session == nullptr) return CKR_ARGUMENTS_BAD;
    Session s;
    s.slot = slot;
    s.flags = flags;
    // Handles come from a module-wide counter, so a closed session's handle is not handed out
    // again by later opens.
    CK_SESSION_HANDLE h = m.next_session++;
    m.sessions.emplace(h, std::move(s));
    *session = h;
    call.session = h;
    return CKR_OK;
  });
}

CK_RV CloseSession(CK_SESSION_HANDLE h) {
  return Run(EMUCARD_C_CloseSession, [&](emucard_call& call) {
    call.session = h;
    CK_RV rv;
    Session* s;
    Reader* r;
    if (!OnSession(call, h, &s, &r, &rv)) return rv;
    const CK_SLOT_ID slot = s->slot;
    // The session is erased before the scan so that it does not count as still open.
    M().sessions.erase(h);
    // The login belongs to the application: it ends with its last session.
    bool any = false;
    for (const auto& entry : M().sessions) any = any || entry.second.slot == slot;
    if (!any) r->logged_in = false;
    return CKR_OK;
  });
}

CK_RV Login(CK_SESSION_HANDLE h, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG pin_len) {
  return Run(EMUCARD_C_Login, [&](emucard_call& call) {
    call.session = h;
    call.user_type = user;
    call.count = pin_len;
    RecordBytes(call, pin, pin_len);
    CK_RV rv;
    Session* s;
    Reader* r;
    if (!OnSession(call, h, &s, &r, &rv)) return rv;
    if (user != CKU_USER) return CKR_USER_TYPE_INVALID;
    if (r->logged_in) return CKR_USER_ALREADY_LOGGED_IN;
    // A null PIN is allowed only with length 0, which then matches only an empty stored PIN.
    if (pin == nullptr && pin_len != 0) return CKR_ARGUMENTS_BAD;
    // A locked PIN is refused before comparing, so tries made while locked are not counted and
    // even the correct PIN fails.
    if (r->locked) return CKR_PIN_LOCKED;
    if (pin_len != r->pin.size() || std::memcmp(pin, r->pin.data(), pin_len) != 0) {
      ++r->wrong_tries;
      // With retry_limit 3, the third wrong PIN since the last correct one locks the token.
      if (r->retry_limit != 0 && r->wrong_tries >= r->retry_limit) r->locked = true;
      return CKR_PIN_INCORRECT;
    }
    // A correct PIN resets the count of wrong tries.
    r->wrong_tries = 0;
    r->logged_in = true;
    return CKR_OK;
  });
}

CK_RV Logout(CK_SESSION_HANDLE h) {
  return Run(EMUCARD_C_Logout, [&](emucard_call& call) {
    call.session = h;
    CK_RV rv;
    Session* s;
    Reader* r;
    if (!OnSession(call, h, &s, &r, &rv)) return rv;
    // Login state belongs to the reader, so logging out through any session of the slot logs out
    // all of that slot's sessions.
    if (!r->logged_in) return CKR_USER_NOT_LOGGED_IN;
    r->logged_in = false;
    return CKR_OK;
  });
}

CK_RV FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE* templ, CK_ULONG count) {
  return Run(EMUCARD_C_FindObjectsInit, [&](emucard_call& call) {
    call.session = h;
    RecordAttrs(call, templ, count);
    CK_RV rv;
    Session* s;
    Reader* r;
    if (!OnSession(call, h, &s, &r, &rv)) return rv;
    if (templ == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
    // A search already open on the session must be finished with C_FindObjectsFinal first.
    if (s->finding) return CKR_OPERATION_ACTIVE;
    s->found.clear();
    s->next_found = 0;
    // Matching handles are collected once here, in the token's listing order; objects added or
    // changed later do not alter this search. A null template with count 0 matches every visible
    // object.
    for (const auto& o : r->objects)
      if (Visible(*r, o.handle) != nullptr && Matches(o, templ, count))
        s->found.push_back(o.handle);
    s->finding = true;
    return CKR_OK;
  });
}

CK_RV FindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE* objects, CK_ULONG max, CK_ULONG* found) {
  return Run(EMUCARD_C_FindObjects, [&](emucard_call& call) {
    call.session = h;
    call.count = max;
    CK_RV rv;
    Session* s;
    Reader* r;
    if (!OnSession(call, h, &s, &r, &rv)) return rv;
    if (!s->finding) return CKR_OPERATION_NOT_INITIALIZED;
    if (found == nullptr || (objects == nullptr && max != 0)) return CKR_ARGUMENTS_BAD;
    CK_ULONG n = 0;
    while (n < max && s->next_found < s->found.size()) objects[n++] = s->found[s->next_found++];
    *found = n;
    call.result = n;
    return CKR_OK;
  });
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE h) {
  return Run(EMUCARD_C_FindObjectsFinal, [&](emucard_call& call) {
    call.session = h;
    CK_RV rv;
    Session* s;
    Reader* r;
    if (!OnSession(call, h, &s, &r, &rv)) return rv;
    if (!s->finding) return CKR_OPERATION_NOT_INITIALIZED;
    s->finding = false;
    s->found.clear();
    return CKR_OK;
  });
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                        CK_ULONG count) {
  return Run(EMUCARD_C_GetAttributeValue, [&](emucard_call& call) {
    call.session = h;
    call.object = object;
    RecordAttrs(call, templ, count);
    CK_RV rv;
    Session* s;
    Reader* r;
    if (!OnSession(call, h, &s, &r, &rv)) return rv;
    const Object* o = Visible(*r, object);
    if (o == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    if (templ == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
    rv = CKR_OK;
    // Each entry is answered on its own: entries that succeed are filled even when others fail,
    // and when several fail, the code of the last failing one is returned.
    for (CK_ULONG i = 0; i < count; ++i) {
      CK_ATTRIBUTE& a = templ[i];
      const Bytes* value = o->Find(a.type);
      // On objects that hold a key, the private exponent is refused as sensitive even when it was
      // set through emucard_set_attribute.
      const bool sensitive = o->key && a.type == CKA_PRIVATE_EXPONENT;
      if (value == nullptr || sensitive) {
        a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        rv = sensitive ? CKR_ATTRIBUTE_SENSITIVE : CKR_ATTRIBUTE_TYPE_INVALID;
      } else if (a.pValue == nullptr) {
        a.ulValueLen = value->size();
      } else if (a.ulValueLen < value->size()) {
        // Too small a buffer gives CK_UNAVAILABLE_INFORMATION rather than the needed length.
        a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        rv = CKR_BUFFER_TOO_SMALL;
      } else {
        std::memcpy(a.pValue, value->data(), value->size());
        a.ulValueLen = value->size();
      }
    }
    // Only the first entry's resulting length is logged.
    if (count > 0) call.result = templ[0].ulValueLen;
    return rv;
  });
}

CK_RV SeedRandom(CK_SESSION_HANDLE h, CK_BYTE* random_seed, CK_ULONG len) {
  return Run(EMUCARD_C_SeedRandom, [&](emucard_call& call) {
    call.session = h;
    call.count = len;
    RecordBytes(call, random_seed, len);
    CK_RV rv;
    Session* s;
    Reader* r;
    if (!OnSession(call, h, &s, &r, &rv)) return rv;
    // The seed is checked and recorded but has no effect on GenerateRandom's output.
    if (random_seed == nullptr && len != 0) return CKR_ARGUMENTS_BAD;
    return CKR_OK;
  });
}

CK_RV GenerateRandom(CK_SESSION_HANDLE h, CK_BYTE* out, CK_ULONG len) {
  return Run(EMUCARD_C_GenerateRandom, [&](emucard_call& call) {
    call.session = h;
    call.count = len;
    call.null_arg = out == nullptr;
    CK_RV rv;
    Session* s;
    Reader* r;
    if (!OnSession(call, h, &s, &r, &rv)) return rv;
    if (out == nullptr && len != 0) return CKR_ARGUMENTS_BAD;
    // Output comes from RAND_bytes; len 0 succeeds without writing.
    if (len != 0 && RAND_bytes(out, static_cast<int>(len)) != 1) return CKR_FUNCTION_FAILED;
    return CKR_OK;
  });
}

// C_SignInit and C_DecryptInit: the key operation op started on the session.
CK_RV StartOperation(emucard_fn fn, Op op, CK_SESSION_HANDLE h, CK_MECHANISM* mech,
                     CK_OBJECT_HANDLE key) {
  return Run(fn, [&](emucard_call& call) {
    call.session = h;
    call.object = key;
    call.mechanism = mech != nullptr ? mech->mechanism : 0;
    // Records only whether any mechanism parameter was given, not its bytes.
    call.mechanism_param = mech != nullptr && (mech->pParameter != nullptr || mech->ulParameterLen);
    CK_RV rv;
    // The fault check comes before any validation, so an injected failure answers even for a bad
    // session or mechanism.
    if (Faulted(call.fn, &rv)) return rv;
    return StartKeyOperation(h, mech, key, op);
  });
}

CK_RV SignInit(CK_SESSION_HANDLE h, CK_MECHANISM* mech, CK_OBJECT_HANDLE key) {
  return StartOperation(EMUCARD_C_SignInit, Op::kSign, h, mech, key);
}

CK_RV Sign(CK_SESSION_HANDLE h, CK_BYTE* data, CK_ULONG len, CK_BYTE* sig, CK_ULONG* sig_len) {
  return Run(EMUCARD_C_Sign, [&](emucard_call& call) {
    return KeyOperation(call, Op::kSign, h, data, len, sig, sig_len);
  });
}

CK_RV DecryptInit(CK_SESSION_HANDLE h, CK_MECHANISM* mech, CK_OBJECT_HANDLE key) {
  return StartOperation(EMUCARD_C_DecryptInit, Op::kDecrypt, h, mech, key);
}

CK_RV Decrypt(CK_SESSION_HANDLE h, CK_BYTE* enc, CK_ULONG len, CK_BYTE* out, CK_ULONG* out_len) {
  return Run(EMUCARD_C_Decrypt, [&](emucard_call& call) {
    return KeyOperation(call, Op::kDecrypt, h, enc, len, out, out_len);
  });
}

// Copies text into a blank-padded PKCS#11 field, cut to its size.
template <size_t N>
void Padded(CK_UTF8CHAR (&field)[N], const std::string& text) {
  // Fields are blank-filled and not NUL-terminated; longer text is cut to the field, e.g. to 32
  // bytes for a token label.
  std::memset(field, ' ', N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
  return Run(EMUCARD_C_GetSlotInfo, [&](emucard_call& call) {
    call.slot = slot;
    CK_RV rv;
    Reader* r;
    if (!OnSlot(call, slot, &r, &rv)) return rv;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    std::memset(info, 0, sizeof *info);
    // Slot information is given whether or not a token is present; only the presence flag changes.
    Padded(info->slotDescription, "Emulated reader " + std::to_string(slot));
    Padded(info->manufacturerID, "emucard");
    info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (r->present ? CKF_TOKEN_PRESENT : 0);
    return CKR_OK;
  });
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
  return Run(EMUCARD_C_GetTokenInfo, [&](emucard_call& call) {
    call.slot = slot;
    CK_RV rv;
    Reader* r;
    if (!OnSlot(call, slot, &r, &rv)) return rv;
    if (!r->present) return CKR_TOKEN_NOT_PRESENT;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    std::memset(info, 0, sizeof *info);
    Padded(info->label, r->label);
    Padded(info->manufacturerID, r->manufacturer);
    Padded(info->model, "emulated");
    // Without a serial set, the slot number in decimal is used, e.g. slot 3 gives "3".
    Padded(info->serialNumber, r->serial.empty() ? std::to_string(slot) : r->serial);
    // The three fixed flags always appear, the test's extra flags are added to them, and a locked
    // PIN adds CKF_USER_PIN_LOCKED.
    info->flags = CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED |
                  r->extra_flags | (r->locked ? CKF_USER_PIN_LOCKED : 0);
    // These PIN limits are only reported; Login does not check them.
    info->ulMaxPinLen = 64;
    info->ulMinPinLen = 4;
    return CKR_OK;
  });
}

// Every entry the card library does not use.
template <class... Args>
CK_RV NotSupported(Args...) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
template <class... Args>
void SetNotSupported(CK_RV (*&entry)(Args...)) {
  entry = &NotSupported<Args...>;
}

CK_FUNCTION_LIST MakeFunctionList() {
  CK_FUNCTION_LIST f;
  std::memset(&f, 0, sizeof f);
  f.version = {2, 40};
  SetNotSupported(f.C_GetInfo);
  SetNotSupported(f.C_GetMechanismList);
  SetNotSupported(f.C_GetMechanismInfo);
  SetNotSupported(f.C_InitToken);
  SetNotSupported(f.C_InitPIN);
  SetNotSupported(f.C_SetPIN);
  SetNotSupported(f.C_CloseAllSessions);
  SetNotSupported(f.C_GetSessionInfo);
  SetNotSupported(f.C_GetOperationState);
  SetNotSupported(f.C_SetOperationState);
  SetNotSupported(f.C_CreateObject);
  SetNotSupported(f.C_CopyObject);
  SetNotSupported(f.C_DestroyObject);
  SetNotSupported(f.C_GetObjectSize);
  SetNotSupported(f.C_SetAttributeValue);
  SetNotSupported(f.C_EncryptInit);
  SetNotSupported(f.C_Encrypt);
  SetNotSupported(f.C_EncryptUpdate);
  SetNotSupported(f.C_EncryptFinal);
  SetNotSupported(f.C_DecryptUpdate);
  SetNotSupported(f.C_DecryptFinal);
  SetNotSupported(f.C_DigestInit);
  SetNotSupported(f.C_Digest);
  SetNotSupported(f.C_DigestUpdate);
  SetNotSupported(f.C_DigestKey);
  SetNotSupported(f.C_DigestFinal);
  SetNotSupported(f.C_SignUpdate);
  SetNotSupported(f.C_SignFinal);
  SetNotSupported(f.C_SignRecoverInit);
  SetNotSupported(f.C_SignRecover);
  SetNotSupported(f.C_VerifyInit);
  SetNotSupported(f.C_Verify);
  SetNotSupported(f.C_VerifyUpdate);
  SetNotSupported(f.C_VerifyFinal);
  SetNotSupported(f.C_VerifyRecoverInit);
  SetNotSupported(f.C_VerifyRecover);
  SetNotSupported(f.C_DigestEncryptUpdate);
  SetNotSupported(f.C_DecryptDigestUpdate);
  SetNotSupported(f.C_SignEncryptUpdate);
  SetNotSupported(f.C_DecryptVerifyUpdate);
  SetNotSupported(f.C_GenerateKey);
  SetNotSupported(f.C_GenerateKeyPair);
  SetNotSupported(f.C_WrapKey);
  SetNotSupported(f.C_UnwrapKey);
  SetNotSupported(f.C_DeriveKey);
  SetNotSupported(f.C_GetFunctionStatus);
  SetNotSupported(f.C_CancelFunction);
  SetNotSupported(f.C_WaitForSlotEvent);
  f.C_Initialize = Initialize;
  f.C_Finalize = Finalize;
  f.C_GetFunctionList = GetFunctionListEntry;
  f.C_GetSlotList = GetSlotList;
  f.C_OpenSession = OpenSession;
  f.C_CloseSession = CloseSession;
  f.C_Login = Login;
  f.C_Logout = Logout;
  f.C_FindObjectsInit = FindObjectsInit;
  f.C_FindObjects = FindObjects;
  f.C_FindObjectsFinal = FindObjectsFinal;
  f.C_GetAttributeValue = GetAttributeValue;
  f.C_SeedRandom = SeedRandom;
  f.C_GenerateRandom = GenerateRandom;
  f.C_SignInit = SignInit;
  f.C_Sign = Sign;
  f.C_DecryptInit = DecryptInit;
  f.C_Decrypt = Decrypt;
  f.C_GetSlotInfo = GetSlotInfo;
  f.C_GetTokenInfo = GetTokenInfo;
  return f;
}

}  // namespace

CK_RV GetFunctionListEntry(CK_FUNCTION_LIST** list) {
  // The table is built on the first call only, and every call hands out the same pointer.
  static CK_FUNCTION_LIST functions = MakeFunctionList();
  return Run(EMUCARD_C_GetFunctionList, [&](emucard_call& call) {
    call.null_arg = list == nullptr;
    CK_RV rv;
    if (Faulted(call.fn, &rv)) return rv;
    if (list == nullptr) return CKR_ARGUMENTS_BAD;
    *list = &functions;
    return CKR_OK;
  });
}

}  // namespace emucard
