#include "card_view.h"

#include <p11-kit/pkcs11.h>

#include <cstdio>

#include "card_roles.h"
#include "platform/module.h"

namespace cli {
namespace {

const char kCardModule[] = "aetpkss1.dll";

std::string Field(const CK_UTF8CHAR* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  const size_t end = s.find_last_not_of(" \0", std::string::npos, 2);
  s.erase(end == std::string::npos ? 0 : end + 1);
  return s;
}

// The module, loaded and started for one reading; stopped and unloaded on
// every way out.
class Module {
 public:
  Module() : handle_(platform::LoadModule(kCardModule)) {
    if (handle_ == nullptr) return;
    auto get = platform::FindFunction<CK_RV (*)(CK_FUNCTION_LIST**)>(handle_, "C_GetFunctionList");
    if (get == nullptr || get(&p11_) != CKR_OK || p11_ == nullptr) {
      p11_ = nullptr;
      return;
    }
    started_ = p11_->C_Initialize(nullptr) == CKR_OK;
  }
  ~Module() {
    if (started_) p11_->C_Finalize(nullptr);
    if (handle_ != nullptr) platform::UnloadModule(handle_);
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  CK_FUNCTION_LIST* p11() const { return started_ ? p11_ : nullptr; }

 private:
  void* handle_;
  CK_FUNCTION_LIST* p11_ = nullptr;
  bool started_ = false;
};

// Whether the objects of object_class the session sees contradict the
// objects on the other side about which pair signs.
bool ClassContradicts(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session,
                      CK_OBJECT_CLASS object_class) {
  CK_OBJECT_CLASS cls = object_class;
  CK_ULONG type = object_class == CKO_CERTIFICATE ? CKC_X_509 : CKK_RSA;
  CK_ATTRIBUTE templ[2] = {
      {CKA_CLASS, &cls, sizeof cls},
      {object_class == CKO_CERTIFICATE ? CKA_CERTIFICATE_TYPE : CKA_KEY_TYPE, &type, sizeof type}};
  std::vector<CK_OBJECT_HANDLE> handles(card_roles::kMaxObjects);
  CK_ULONG count = 0;
  if (p11->C_FindObjectsInit(session, templ, 2) == CKR_OK) {
    if (p11->C_FindObjects(session, handles.data(), card_roles::kMaxObjects, &count) != CKR_OK)
      count = 0;
    p11->C_FindObjectsFinal(session);
  }
  handles.resize(count < card_roles::kMaxObjects ? count : card_roles::kMaxObjects);
  if (handles.size() < 2) return false;
  const auto facts = card_roles::ReadFacts(p11, session, object_class, handles);
  return facts &&
         card_roles::Choose(*facts, card_roles::ReadPartners(p11, session, object_class)).conflict;
}

// Whether the token's certificates and the keys it shows without a login
// contradict each other.
bool Contradicts(CK_FUNCTION_LIST* p11, CK_SLOT_ID slot) {
  CK_SESSION_HANDLE session;
  if (p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK)
    return false;
  const bool conflict = ClassContradicts(p11, session, CKO_CERTIFICATE);
  p11->C_CloseSession(session);
  return conflict;
}

// The first slot holding a token: the one the libraries use.
bool FirstTokenSlot(CK_FUNCTION_LIST* p11, CK_SLOT_ID* slot) {
  CK_ULONG count = 0;
  if (p11->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK) return false;
  std::vector<CK_SLOT_ID> ids(count);
  if (count > 0 && p11->C_GetSlotList(CK_FALSE, ids.data(), &count) != CKR_OK) return false;
  ids.resize(count < ids.size() ? count : ids.size());
  for (CK_SLOT_ID id : ids) {
    CK_SLOT_INFO info{};
    if (p11->C_GetSlotInfo(id, &info) == CKR_OK && (info.flags & CKF_TOKEN_PRESENT) != 0) {
      *slot = id;
      return true;
    }
  }
  return false;
}

}  // namespace

CardView ReadCardView() {
  CardView view;
  try {
    Module module;
    CK_FUNCTION_LIST* p11 = module.p11();
    if (p11 == nullptr) return view;
    CK_ULONG count = 0;
    if (p11->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK) return view;
    std::vector<CK_SLOT_ID> ids(count);
    if (count > 0 && p11->C_GetSlotList(CK_FALSE, ids.data(), &count) != CKR_OK) return view;
    ids.resize(count);
    view.read = true;
    for (CK_SLOT_ID id : ids) {
      SlotView slot;
      slot.id = id;
      CK_SLOT_INFO info{};
      if (p11->C_GetSlotInfo(id, &info) == CKR_OK) {
        slot.description = Field(info.slotDescription, sizeof info.slotDescription);
        slot.has_token = (info.flags & CKF_TOKEN_PRESENT) != 0;
      }
      CK_TOKEN_INFO token{};
      if (slot.has_token && p11->C_GetTokenInfo(id, &token) == CKR_OK) {
        slot.label = Field(token.label, sizeof token.label);
        slot.manufacturer = Field(token.manufacturerID, sizeof token.manufacturerID);
        slot.model = Field(token.model, sizeof token.model);
        slot.serial = Field(token.serialNumber, sizeof token.serialNumber);
        slot.flags = token.flags;
      }
      if (slot.has_token && view.first < 0) {
        view.first = static_cast<int>(view.slots.size());
        view.conflict = Contradicts(p11, id);
      }
      view.slots.push_back(std::move(slot));
    }
  } catch (...) {
    // Nothing to tell: the libraries report what the card does.
  }
  return view;
}

std::string TokenName(const SlotView& slot) {
  if ((slot.flags & CKF_TOKEN_INITIALIZED) == 0)
    return "not initialized (" + slot.manufacturer + ")";
  return "'" + slot.label + "' (" + (slot.manufacturer.empty() ? "" : slot.manufacturer + ", ") +
         "serial " + (slot.serial.empty() ? "none" : slot.serial) + ")";
}

std::string PinWarning(unsigned long flags) {
  if (flags & CKF_USER_PIN_LOCKED)
    return "the PIN is locked: it is unblocked with the card issuer's tools";
  if (flags & CKF_USER_PIN_FINAL_TRY) return "warning: the next wrong PIN locks the card";
  if (flags & CKF_USER_PIN_COUNT_LOW)
    return "warning: wrong PINs were entered; a few more lock the card";
  return "";
}

void WarnConflict(const char* prog, const CardView& view) {
  if (!view.conflict) return;
  std::fprintf(stderr,
               "%s: warning: the card's certificates and keys contradict each other about "
               "which pair signs; the first listed is used\n",
               prog);
}

bool KeysContradict(const std::string& pin) {
  try {
    Module module;
    CK_FUNCTION_LIST* p11 = module.p11();
    CK_SLOT_ID slot = 0;
    if (p11 == nullptr || !FirstTokenSlot(p11, &slot)) return false;
    CK_SESSION_HANDLE session;
    if (p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK)
      return false;
    bool conflict = false;
    if (p11->C_Login(session, CKU_USER,
                     reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())),
                     static_cast<CK_ULONG>(pin.size())) == CKR_OK) {
      // Logged in, the private keys are seen: by their flags and IDs
      // against the certificates, and the certificates against them.
      conflict = ClassContradicts(p11, session, CKO_PRIVATE_KEY) ||
                 ClassContradicts(p11, session, CKO_CERTIFICATE);
      p11->C_Logout(session);
    }
    p11->C_CloseSession(session);
    return conflict;
  } catch (...) {
    // Nothing to tell: the libraries report what the card does.
    return false;
  }
}

void WarnKeysContradict(const char* prog, const std::string& pin) {
  if (!KeysContradict(pin)) return;
  std::fprintf(stderr,
               "%s: warning: the card's private keys and certificates contradict each other "
               "about which pair signs; the first listed key is used\n",
               prog);
}

void NameTokenUsed(const char* prog, const CardView& view) {
  if (view.first < 0) return;
  std::fprintf(stderr, "%s: the card used: %s\n", prog,
               TokenName(view.slots[static_cast<size_t>(view.first)]).c_str());
}

std::string BeforePin(const char* prog) {
  const CardView view = ReadCardView();
  if (view.first < 0) return "PIN: ";
  const SlotView& slot = view.slots[static_cast<size_t>(view.first)];
  WarnConflict(prog, view);
  const std::string warning = PinWarning(slot.flags);
  if (!warning.empty()) std::fprintf(stderr, "%s: %s\n", prog, warning.c_str());
  return "card " + TokenName(slot) + ", PIN: ";
}

void AfterPinRefused(const char* prog) {
  const CardView view = ReadCardView();
  if (view.first < 0) return;
  const SlotView& slot = view.slots[static_cast<size_t>(view.first)];
  // A PIN given without a prompt (--pin-stdin from a pipe, --pin-file)
  // was never told which card it went to.
  NameTokenUsed(prog, view);
  const std::string warning = PinWarning(slot.flags);
  if (!warning.empty()) std::fprintf(stderr, "%s: %s\n", prog, warning.c_str());
}

}  // namespace cli
