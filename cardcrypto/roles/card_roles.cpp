#include "card_roles.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "common/cert_decode.h"
#include "common/ssl_ptr.h"

namespace card_roles {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes StripZeros(Bytes b) {
  auto first = std::find_if(b.begin(), b.end(), [](unsigned char c) { return c != 0; });
  b.erase(b.begin(), first);
  return b;
}

// Room for an attribute in the first read: more than any CKA_ID, modulus
// or card certificate needs.
constexpr CK_ULONG kFirstRoom = 16384;

// The values of the given attributes of one object, in one read with room
// to spare; where some value does not fit, a query of the lengths and a
// read of exactly those. An attribute the token does not give (absent or
// sensitive) stays empty; a read that fails otherwise throws ReadFailed.
struct ReadFailed {};

std::vector<std::optional<Bytes>> ReadAttributes(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session,
                                                 CK_OBJECT_HANDLE object,
                                                 const std::vector<CK_ATTRIBUTE_TYPE>& types) {
  std::vector<std::optional<Bytes>> values(types.size());
  std::vector<CK_ATTRIBUTE> read(types.size());
  for (size_t i = 0; i < types.size(); ++i) {
    values[i].emplace(kFirstRoom);
    read[i] = {types[i], values[i]->data(), kFirstRoom};
  }
  CK_RV rv =
      p11->C_GetAttributeValue(session, object, read.data(), static_cast<CK_ULONG>(read.size()));
  if (rv == CKR_BUFFER_TOO_SMALL) {
    for (size_t i = 0; i < types.size(); ++i) read[i] = {types[i], nullptr, 0};
    rv = p11->C_GetAttributeValue(session, object, read.data(), static_cast<CK_ULONG>(read.size()));
    if (rv == CKR_OK || rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID) {
      for (size_t i = 0; i < types.size(); ++i) {
        // A length beyond any certificate or key attribute is not believed.
        const CK_ULONG len = read[i].ulValueLen;
        const bool given = len != CK_UNAVAILABLE_INFORMATION && len <= (1u << 20);
        values[i]->assign(given ? len : 0, 0);
        read[i] = {types[i], given ? values[i]->data() : nullptr, given ? len : 0};
      }
      rv = p11->C_GetAttributeValue(session, object, read.data(),
                                    static_cast<CK_ULONG>(read.size()));
    }
  }
  if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE && rv != CKR_ATTRIBUTE_TYPE_INVALID)
    throw ReadFailed();
  for (size_t i = 0; i < types.size(); ++i) {
    std::optional<Bytes>& value = values[i];
    if (read[i].pValue == nullptr || read[i].ulValueLen == CK_UNAVAILABLE_INFORMATION ||
        read[i].ulValueLen > value->size()) {
      value.reset();
    } else {
      value->resize(read[i].ulValueLen);
    }
  }
  return values;
}

bool IsTrue(const std::optional<Bytes>& v) { return v && v->size() == 1 && (*v)[0] != CK_FALSE; }

// A key: the first flag true and the second not is signing, the reverse
// encryption.
Role KeyRole(const std::optional<Bytes>& signs, const std::optional<Bytes>& decrypts) {
  const bool s = IsTrue(signs);
  const bool d = IsTrue(decrypts);
  if (s && !d) return Role::kSigning;
  if (d && !s) return Role::kEncryption;
  return Role::kUntold;
}

// A certificate: its key usage, and the modulus of its RSA key.
void CertificateFacts(const Bytes& der, ObjectFacts* facts) {
  SslPtr<X509> cert = certs::DecodeFirstDer(der.data(), der.size());
  if (!cert) return;
  if ((X509_get_extension_flags(cert.get()) & EXFLAG_KUSAGE) != 0) {
    const uint32_t usage = X509_get_key_usage(cert.get());
    const bool s = (usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) != 0;
    const bool e = (usage & KU_KEY_ENCIPHERMENT) != 0;
    if (s && !e) facts->own = Role::kSigning;
    if (e && !s) facts->own = Role::kEncryption;
  }
  BIGNUM* raw = nullptr;
  const EVP_PKEY* key = X509_get0_pubkey(cert.get());
  if (key != nullptr && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &raw) == 1) {
    const SslPtr<BIGNUM> n(raw);
    Bytes modulus(static_cast<size_t>(BN_num_bytes(n.get())));
    BN_bn2bin(n.get(), modulus.data());
    facts->modulus = std::move(modulus);
  }
}

// Objects that belong together: the same CKA_ID, or the same RSA modulus.
bool Paired(const ObjectFacts& a, const ObjectFacts& b) {
  if (!a.id.empty() && a.id == b.id) return true;
  return !a.modulus.empty() && a.modulus == b.modulus;
}

// Handles of a search with a template of count attributes; nothing when
// the search fails. The search is always ended.
std::vector<CK_OBJECT_HANDLE> Search(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session,
                                     CK_ATTRIBUTE* templ, CK_ULONG count) {
  std::vector<CK_OBJECT_HANDLE> handles(kMaxObjects);
  if (p11->C_FindObjectsInit(session, templ, count) != CKR_OK) return {};
  CK_ULONG found = 0;
  if (p11->C_FindObjects(session, handles.data(), kMaxObjects, &found) != CKR_OK) found = 0;
  p11->C_FindObjectsFinal(session);
  handles.resize(std::min(found, kMaxObjects));
  return handles;
}

std::vector<CK_OBJECT_HANDLE> SearchClass(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session,
                                          CK_OBJECT_CLASS object_class) {
  CK_OBJECT_CLASS cls = object_class;
  CK_ULONG second = object_class == CKO_CERTIFICATE ? CKC_X_509 : CKK_RSA;
  CK_ATTRIBUTE templ[2] = {
      {CKA_CLASS, &cls, sizeof cls},
      {object_class == CKO_CERTIFICATE ? CKA_CERTIFICATE_TYPE : CKA_KEY_TYPE, &second,
       sizeof second},
  };
  return Search(p11, session, templ, 2);
}

ObjectFacts FactsOf(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session, CK_OBJECT_CLASS object_class,
                    CK_OBJECT_HANDLE h) {
  ObjectFacts facts;
  facts.handle = h;
  if (object_class == CKO_CERTIFICATE) {
    const auto v = ReadAttributes(p11, session, h, {CKA_ID, CKA_VALUE});
    if (v[0]) facts.id = *v[0];
    if (v[1]) CertificateFacts(*v[1], &facts);
  } else {
    const bool private_key = object_class == CKO_PRIVATE_KEY;
    const auto v = ReadAttributes(p11, session, h,
                                  {private_key ? CKA_SIGN : CKA_VERIFY,
                                   private_key ? CKA_DECRYPT : CKA_ENCRYPT, CKA_ID, CKA_MODULUS});
    facts.own = KeyRole(v[0], v[1]);
    if (v[2]) facts.id = *v[2];
    if (v[3]) facts.modulus = StripZeros(*v[3]);
  }
  return facts;
}

}  // namespace

Choice Choose(const std::vector<ObjectFacts>& candidates,
              const std::vector<ObjectFacts>& partners) {
  Choice listed;
  for (size_t i = 0; i < 2 && i < candidates.size(); ++i) listed.handles[i] = candidates[i].handle;
  if (candidates.size() < 2) return listed;

  // Each object's role: its own word, else that of its partners, who must
  // agree with it and with each other.
  std::vector<Role> roles;
  for (const ObjectFacts& c : candidates) {
    Role role = c.own;
    for (const ObjectFacts& p : partners) {
      if (p.own == Role::kUntold || !Paired(c, p)) continue;
      if (role == Role::kUntold) {
        role = p.own;
      } else if (role != p.own) {
        listed.conflict = true;
        return listed;
      }
    }
    roles.push_back(role);
  }

  // Among objects of the same role, one with a partner (a key for a
  // certificate, a certificate for a key) comes before one without: an old
  // certificate whose key is gone must not hide the one in use.
  std::vector<bool> partnered(candidates.size(), false);
  for (size_t i = 0; i < candidates.size(); ++i) {
    for (const ObjectFacts& p : partners) {
      if (Paired(candidates[i], p)) partnered[i] = true;
    }
  }
  Choice choice;
  std::vector<bool> used(candidates.size(), false);
  // The first unused object of the role, partnered ones first; listing
  // order among equals.
  const auto take = [&](Role role, CK_OBJECT_HANDLE* out) {
    for (const bool want_partner : {true, false}) {
      for (size_t i = 0; i < candidates.size(); ++i) {
        if (roles[i] == role && !used[i] && partnered[i] == want_partner) {
          *out = candidates[i].handle;
          used[i] = true;
          return;
        }
      }
    }
  };
  const Role wanted[2] = {Role::kSigning, Role::kEncryption};
  // Told roles first, then untold objects, then the object at the slot's
  // listing position.
  for (int slot = 0; slot < 2; ++slot) take(wanted[slot], &choice.handles[slot]);
  for (int slot = 0; slot < 2; ++slot) {
    if (choice.handles[slot] != CK_INVALID_HANDLE) continue;
    take(Role::kUntold, &choice.handles[slot]);
    if (choice.handles[slot] == CK_INVALID_HANDLE) choice.handles[slot] = listed.handles[slot];
  }
  return choice;
}

std::optional<std::vector<ObjectFacts>> ReadFacts(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session,
                                                  CK_OBJECT_CLASS object_class,
                                                  const std::vector<CK_OBJECT_HANDLE>& handles) {
  std::vector<ObjectFacts> out;
  try {
    for (CK_OBJECT_HANDLE h : handles) out.push_back(FactsOf(p11, session, object_class, h));
  } catch (const ReadFailed&) {
    return std::nullopt;
  }
  return out;
}

std::vector<ObjectFacts> ReadPartners(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session,
                                      CK_OBJECT_CLASS object_class) {
  std::vector<ObjectFacts> out;
  const auto add = [&](CK_OBJECT_CLASS partner_class) {
    for (CK_OBJECT_HANDLE h : SearchClass(p11, session, partner_class)) {
      // A partner whose attributes cannot be read is left out.
      try {
        out.push_back(FactsOf(p11, session, partner_class, h));
      } catch (const ReadFailed&) {
      }
    }
  };
  if (object_class == CKO_CERTIFICATE) {
    add(CKO_PRIVATE_KEY);
    add(CKO_PUBLIC_KEY);
  } else {
    add(CKO_CERTIFICATE);
  }
  return out;
}

Choice ChooseOnCard(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session, CK_OBJECT_CLASS object_class,
                    const CK_OBJECT_HANDLE* handles, CK_ULONG count) noexcept {
  Choice listed;
  for (CK_ULONG i = 0; i < 2 && i < count; ++i) listed.handles[i] = handles[i];
  if (count < 2) return listed;
  try {
    const auto read = ReadFacts(p11, session, object_class,
                                std::vector<CK_OBJECT_HANDLE>(handles, handles + count));
    // A token that cannot tell what its objects are leaves the listing order.
    if (!read) return listed;
    const std::vector<ObjectFacts>& facts = *read;
    // Two objects that say that they are what their places say: no partner
    // can change that (a contradiction keeps the listing order too). With a
    // third object, the partners tell which of two of a role is in use.
    if (count == 2 && facts[0].own == Role::kSigning && facts[1].own == Role::kEncryption) {
      return listed;
    }
    const std::vector<ObjectFacts> partners = ReadPartners(p11, session, object_class);
    return Choose(facts, partners);
  } catch (...) {
    return listed;
  }
}

}  // namespace card_roles
