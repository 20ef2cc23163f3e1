// Which of the card's objects is the signing one and which the encryption
// one. The card's own attributes decide where they say something: a private
// key that may sign but not decrypt signs (and the reverse), a certificate
// whose key usage allows digitalSignature or nonRepudiation but not
// keyEncipherment signs (and the reverse), and an object that says nothing
// takes the role of the object on the other side with the same CKA_ID (or,
// without IDs, the same RSA modulus). Where nothing is said, or where the
// attributes contradict each other, the listing order stands: the first
// object signs, the second encrypts. Of two objects of the same role, the
// one with a partner on the other side is taken.
//
// Shared by the card library and the tools (which warn about a card whose
// attributes contradict each other), so that both see the same answer.
#ifndef CARDCRYPTO_CARD_ROLES_H
#define CARDCRYPTO_CARD_ROLES_H

#include <p11-kit/pkcs11.h>

#include <optional>
#include <vector>

namespace card_roles {

enum class Role { kUntold, kSigning, kEncryption };

// What one object says about itself.
struct ObjectFacts {
  CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
  Role own = Role::kUntold;
  std::vector<unsigned char> id;       // CKA_ID; empty when the object has none
  std::vector<unsigned char> modulus;  // RSA modulus, big-endian, no leading zeros
};

struct Choice {
  // Index 0 the signing object, index 1 the encryption object;
  // CK_INVALID_HANDLE where the card has none.
  CK_OBJECT_HANDLE handles[2] = {CK_INVALID_HANDLE, CK_INVALID_HANDLE};
  // The attributes contradict each other: the listing order was kept.
  bool conflict = false;
};

// The decision itself. candidates: the objects of one class in listing
// order; partners: the objects of the other side (keys for certificates,
// certificates for keys).
Choice Choose(const std::vector<ObjectFacts>& candidates, const std::vector<ObjectFacts>& partners);

// The most objects of one class looked at; a card holds two or three.
inline constexpr CK_ULONG kMaxObjects = 16;

// Reads what the objects say through an open session: private or public
// keys (CKA_SIGN/CKA_DECRYPT, CKA_VERIFY/CKA_ENCRYPT, CKA_ID, CKA_MODULUS)
// or certificates (key usage, CKA_ID, modulus of the public key). An
// attribute the token does not give counts as untold; nothing when a read
// fails otherwise.
std::optional<std::vector<ObjectFacts>> ReadFacts(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session,
                                                  CK_OBJECT_CLASS object_class,
                                                  const std::vector<CK_OBJECT_HANDLE>& handles);

// Searches the session for the objects on the other side of object_class
// and reads their facts: certificates for private keys; the visible
// private and public RSA keys for certificates. A failing search counts as
// finding nothing.
std::vector<ObjectFacts> ReadPartners(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session,
                                      CK_OBJECT_CLASS object_class);

// Reads the facts of handles (objects of object_class in listing order)
// and, unless they are two that say that they are what their places say,
// of their partners, and chooses. With fewer than two objects there is nothing
// to choose and nothing is read. Should a read fail or memory run out, the
// listing order stands.
Choice ChooseOnCard(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session, CK_OBJECT_CLASS object_class,
                    const CK_OBJECT_HANDLE* handles, CK_ULONG count) noexcept;

}  // namespace card_roles

#endif
