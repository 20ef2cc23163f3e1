// The emulated card's state, its faults and its call log.
#include "card_state.h"

#include <algorithm>

namespace emucard {

// A function-local static, built on first use: the one Module that every PKCS#11 entry and every
// control function shares.
Module& M() {
  static Module module;
  return module;
}

Reader* FindReader(CK_SLOT_ID id) {
  for (auto& r : M().readers)
    if (r.id == id) return &r;
  return nullptr;
}

// True when a fault answers this call; rv receives the answer.
bool Faulted(emucard_fn fn, CK_RV* rv) {
  Module& m = M();
  bool fired = false;
  auto& pending = m.nth[fn];
  // Every pending fault of fn counts down on each call, even after one has fired. With faults set
  // for nth 1 and nth 3, the first call fires one and the third call fires the other. If two reach
  // zero on the same call, the earlier one answers and the other is dropped.
  for (auto& f : pending) {
    if (--f.countdown == 0 && !fired) {
      *rv = f.rv;
      fired = true;
    }
  }
  pending.erase(std::remove_if(pending.begin(), pending.end(),
                               [](const Fault& f) { return f.countdown == 0; }),
                pending.end());
  if (fired) return true;
  // A pending nth fault takes precedence over an always fault.
  if (m.always[fn] != CKR_OK) {
    *rv = m.always[fn];
    return true;
  }
  return false;
}

void RecordAttrs(emucard_call& call, const CK_ATTRIBUTE* attrs, CK_ULONG count) {
  call.attr_count = count;
  if (attrs == nullptr) return;
  // Only the first EMUCARD_MAX_ATTRS attributes are copied, but attr_count keeps the full count.
  for (CK_ULONG i = 0; i < count && i < EMUCARD_MAX_ATTRS; ++i) {
    emucard_attr& a = call.attrs[i];
    a.type = attrs[i].type;
    a.value_len = attrs[i].ulValueLen;
    a.value_null = attrs[i].pValue == nullptr;
    // The value is read as a CK_ULONG only when its length matches exactly.
    if (!a.value_null && a.value_len == sizeof(CK_ULONG))
      std::memcpy(&a.value_ulong, attrs[i].pValue, sizeof(CK_ULONG));
  }
}

void RecordBytes(emucard_call& call, const unsigned char* p, CK_ULONG len) {
  call.bytes_len = len;
  // bytes_len keeps the full length even when only EMUCARD_MAX_BYTES bytes are copied.
  if (p != nullptr) std::memcpy(call.bytes, p, std::min<CK_ULONG>(len, EMUCARD_MAX_BYTES));
}

// The session and its reader, or the answer that refuses the handle.
CK_RV Lookup(CK_SESSION_HANDLE h, Session** session, Reader** reader) {
  Module& m = M();
  if (!m.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  auto it = m.sessions.find(h);
  if (it == m.sessions.end()) return CKR_SESSION_HANDLE_INVALID;
  *session = &it->second;
  *reader = FindReader(it->second.slot);
  // A session whose reader no longer exists is refused like an unknown handle.
  return *reader == nullptr ? CKR_SESSION_HANDLE_INVALID : CKR_OK;
}

// An object of the session's token that the session may see.
const Object* Visible(const Reader& reader, CK_OBJECT_HANDLE h) {
  for (const auto& o : reader.objects)
    if (o.handle == h) return (o.is_private && !reader.logged_in) ? nullptr : &o;
  return nullptr;
}

bool OnSession(emucard_call& call, CK_SESSION_HANDLE h, Session** session, Reader** reader,
               CK_RV* rv) {
  // The fault is checked before initialization and the handle, so it fires even on an
  // uninitialized module.
  if (Faulted(call.fn, rv)) return false;
  *rv = Lookup(h, session, reader);
  return *rv == CKR_OK;
}

bool OnSlot(emucard_call& call, CK_SLOT_ID slot, Reader** reader, CK_RV* rv) {
  if (Faulted(call.fn, rv)) return false;
  if (!M().initialized) {
    *rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    return false;
  }
  *reader = FindReader(slot);
  *rv = *reader == nullptr ? CKR_SLOT_ID_INVALID : CKR_OK;
  return *rv == CKR_OK;
}

void CloseSessionsOf(CK_SLOT_ID slot) {
  auto& sessions = M().sessions;
  for (auto it = sessions.begin(); it != sessions.end();)
    it = it->second.slot == slot ? sessions.erase(it) : std::next(it);
  // The login state belongs to the reader, so closing its sessions also logs the token out.
  if (Reader* r = FindReader(slot)) r->logged_in = false;
}

}  // namespace emucard
