// The emulated card's state: its readers, tokens, objects and sessions, the
// faults the tests set and the log of the calls it received.
#ifndef EMUCARD_CARD_STATE_H
#define EMUCARD_CARD_STATE_H

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/ssl_ptr.h"
#include "emucard.h"

namespace emucard {

using PkeyPtr = SslPtr<EVP_PKEY>;
using PkeyCtxPtr = SslPtr<EVP_PKEY_CTX>;
using BioPtr = SslPtr<BIO>;
using BnPtr = SslPtr<BIGNUM>;

using Bytes = std::vector<unsigned char>;

struct Object {
  CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
  std::vector<std::pair<CK_ATTRIBUTE_TYPE, Bytes>> attrs;  // in the order given
  bool is_private = false;
  std::shared_ptr<EVP_PKEY> key;  // set for the RSA private keys that sign and decrypt

  const Bytes* Find(CK_ATTRIBUTE_TYPE type) const {
    for (const auto& a : attrs)
      if (a.first == type) return &a.second;
    return nullptr;
  }
};

struct Reader {
  CK_SLOT_ID id = 0;
  bool present = false;
  std::vector<Object> objects;  // listing order
  std::string pin = "123456";
  bool locked = false;
  unsigned retry_limit = 0;
  unsigned wrong_tries = 0;
  bool logged_in = false;
  std::string label = "Emulated Card";
  std::string manufacturer = "emucard";
  std::string serial;  // empty: the slot id
  CK_FLAGS extra_flags = 0;
};

enum class Op { kNone, kSign, kDecrypt };

struct Session {
  CK_SLOT_ID slot = 0;
  CK_FLAGS flags = 0;
  bool finding = false;
  std::vector<CK_OBJECT_HANDLE> found;
  size_t next_found = 0;
  Op op = Op::kNone;
  std::shared_ptr<EVP_PKEY> op_key;
};

struct Fault {
  unsigned countdown;
  CK_RV rv;
};

struct Module {
  bool initialized = false;
  std::vector<Reader> readers;  // listing order
  std::map<CK_SESSION_HANDLE, Session> sessions;
  // Handles far from 0, 1, 2 so that a handle confused with an index shows.
  CK_SESSION_HANDLE next_session = 0x5e0001;
  CK_OBJECT_HANDLE next_object = 0x0b0001;
  bool has_reported_count = false;
  CK_ULONG reported_count = 0;
  std::vector<Fault> nth[EMUCARD_FN_COUNT];
  CK_RV always[EMUCARD_FN_COUNT] = {};
  std::vector<emucard_call> log;
};

// The one card of the process.
Module& M();

Reader* FindReader(CK_SLOT_ID id);

// Runs one call: body records the arguments into the log entry, asks
// Faulted, and does the work. The entry is logged with the answer.
template <class Body>
CK_RV Run(emucard_fn fn, Body body) noexcept {
  emucard_call call;
  std::memset(&call, 0, sizeof call);
  call.fn = fn;
  CK_RV rv;
  try {
    rv = body(call);
  } catch (...) {
    rv = CKR_HOST_MEMORY;
  }
  call.rv = rv;
  try {
    M().log.push_back(call);
  } catch (...) {
    // A lost log entry cannot be reported from here.
  }
  return rv;
}

// True when a fault answers this call; rv receives the answer.
bool Faulted(emucard_fn fn, CK_RV* rv);

// The arguments of a call, as the log keeps them.
void RecordAttrs(emucard_call& call, const CK_ATTRIBUTE* attrs, CK_ULONG count);
void RecordBytes(emucard_call& call, const unsigned char* p, CK_ULONG len);

// The session and its reader, or the answer that refuses the handle.
CK_RV Lookup(CK_SESSION_HANDLE h, Session** session, Reader** reader);

// An object of the session's token that the session may see.
const Object* Visible(const Reader& reader, CK_OBJECT_HANDLE h);

// The start of a call on a session: false when the call ends there with
// *rv (a fault set for it, or a handle that Lookup refuses); else the
// session and its reader.
bool OnSession(emucard_call& call, CK_SESSION_HANDLE h, Session** session, Reader** reader,
               CK_RV* rv);

// The start of a call on a slot: false when the call ends there with *rv
// (a fault set for it, the module not initialized, or no such reader);
// else the reader.
bool OnSlot(emucard_call& call, CK_SLOT_ID slot, Reader** reader, CK_RV* rv);

// Closes the slot's sessions and logs its token out.
void CloseSessionsOf(CK_SLOT_ID slot);

}  // namespace emucard

#endif
