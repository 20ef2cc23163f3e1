// The emulated card's objects and the RSA operations of its private keys.
#include "key_objects.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>

namespace emucard {

// Builds the attribute lists of card objects and runs the RSA PKCS#1 v1.5 sign and decrypt behind
// C_Sign and C_Decrypt. Keys come in through ReadPrivateKey or ReadPublicKey, become objects
// through RsaKeyObject and AddObject, and are selected through Matches. StartKeyOperation binds a
// private key to a session. KeyOperation then answers the two-call length convention, and every
// final answer goes through EndKeyOperation so that the session can start a new operation.
Bytes UlongBytes(CK_ULONG v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

Bytes BoolBytes(bool v) { return Bytes{static_cast<unsigned char>(v ? CK_TRUE : CK_FALSE)}; }

namespace {

// Gives the parameter as unsigned big-endian bytes of minimal length, e.g. exponent 65537 as 01 00
// 01; an absent parameter gives an empty value.
Bytes BnParam(const EVP_PKEY* key, const char* name) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return {};
  BnPtr bn(raw);
  Bytes b(static_cast<size_t>(BN_num_bytes(bn.get())));
  BN_bn2bin(bn.get(), b.data());
  return b;
}

}  // namespace

// Tries PEM first, then DER; d2i advances its pointer, so a copy is passed. The error queue is
// cleared so that failed attempts leave no OpenSSL errors for later calls, and a non-RSA key is
// dropped, giving null.
PkeyPtr ReadPrivateKey(const unsigned char* p, size_t len) {
  BioPtr bio(BIO_new_mem_buf(p, static_cast<int>(len)));
  PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) {
    const unsigned char* q = p;
    key.reset(d2i_AutoPrivateKey(nullptr, &q, static_cast<long>(len)));
  }
  ERR_clear_error();
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) key.reset();
  return key;
}

PkeyPtr ReadPublicKey(const unsigned char* p, size_t len) {
  BioPtr bio(BIO_new_mem_buf(p, static_cast<int>(len)));
  PkeyPtr key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) {
    const unsigned char* q = p;
    key.reset(d2i_PUBKEY(nullptr, &q, static_cast<long>(len)));
  }
  ERR_clear_error();
  // Input that is not a public key is tried as a private key, so a private key's bytes also give a
  // public key object.
  if (!key) return ReadPrivateKey(p, len);
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) key.reset();
  return key;
}

CK_OBJECT_HANDLE AddObject(CK_SLOT_ID slot, Object object) {
  Reader* r = FindReader(slot);
  if (r == nullptr) return CK_INVALID_HANDLE;
  // The counter is module-wide, so handles are unique across readers. The object is moved into the
  // vector, so the handle is read back from the stored element.
  object.handle = M().next_object++;
  r->objects.push_back(std::move(object));
  return r->objects.back().handle;
}

Object RsaKeyObject(CK_OBJECT_CLASS cls, const EVP_PKEY* key) {
  Object o;
  o.attrs.emplace_back(CKA_CLASS, UlongBytes(cls));
  o.attrs.emplace_back(CKA_KEY_TYPE, UlongBytes(CKK_RSA));
  o.attrs.emplace_back(CKA_TOKEN, BoolBytes(true));
  o.attrs.emplace_back(CKA_PRIVATE, BoolBytes(cls == CKO_PRIVATE_KEY));
  o.attrs.emplace_back(CKA_MODULUS, BnParam(key, OSSL_PKEY_PARAM_RSA_N));
  o.attrs.emplace_back(CKA_PUBLIC_EXPONENT, BnParam(key, OSSL_PKEY_PARAM_RSA_E));
  if (cls == CKO_PRIVATE_KEY) {
    o.attrs.emplace_back(CKA_SIGN, BoolBytes(true));
    o.attrs.emplace_back(CKA_DECRYPT, BoolBytes(true));
    o.attrs.emplace_back(CKA_SENSITIVE, BoolBytes(true));
    o.is_private = true;
  } else {
    o.attrs.emplace_back(CKA_VERIFY, BoolBytes(true));
    o.attrs.emplace_back(CKA_ENCRYPT, BoolBytes(true));
  }
  return o;
}

bool Matches(const Object& o, const CK_ATTRIBUTE* templ, CK_ULONG count) {
  for (CK_ULONG i = 0; i < count; ++i) {
    const Bytes* have = o.Find(templ[i].type);
    // Values must be equal byte for byte and in length: a zero-length entry matches only an empty
    // value, and count 0 matches every object.
    if (have == nullptr || have->size() != templ[i].ulValueLen) return false;
    if (templ[i].ulValueLen != 0 &&
        (templ[i].pValue == nullptr ||
         std::memcmp(have->data(), templ[i].pValue, templ[i].ulValueLen) != 0))
      return false;
  }
  return true;
}

CK_RV StartKeyOperation(CK_SESSION_HANDLE h, CK_MECHANISM* mech, CK_OBJECT_HANDLE key, Op op) {
  Session* s;
  Reader* r;
  if (CK_RV rv = Lookup(h, &s, &r); rv != CKR_OK) return rv;
  if (mech == nullptr) return CKR_ARGUMENTS_BAD;
  // An operation already started on the session, sign or decrypt, blocks a new one until it ends.
  if (s->op != Op::kNone) return CKR_OPERATION_ACTIVE;
  if (mech->mechanism != CKM_RSA_PKCS) return CKR_MECHANISM_INVALID;
  if (mech->pParameter != nullptr || mech->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
  const Object* o = Visible(*r, key);
  if (o == nullptr) return CKR_KEY_HANDLE_INVALID;
  // Certificates, public keys and objects from emucard_add_object carry no key, so they are
  // refused here.
  if (!o->key) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  s->op = op;
  s->op_key = o->key;
  return CKR_OK;
}

void EndKeyOperation(Session* s) {
  s->op = Op::kNone;
  s->op_key.reset();
}

CK_RV KeyOperation(emucard_call& call, Op op, CK_SESSION_HANDLE h, const unsigned char* in,
                   CK_ULONG in_len, unsigned char* out, CK_ULONG* out_len) {
  // Arguments are recorded before any check, so the log shows them even for an injected failure.
  call.session = h;
  call.count = in_len;
  call.null_arg = out == nullptr;
  call.out_len = out_len != nullptr ? *out_len : 0;
  CK_RV rv;
  if (Faulted(call.fn, &rv)) return rv;
  Session* s;
  Reader* r;
  if (rv = Lookup(h, &s, &r); rv != CKR_OK) return rv;
  if (s->op != op) return CKR_OPERATION_NOT_INITIALIZED;
  if (out_len == nullptr || (in == nullptr && in_len != 0)) {
    EndKeyOperation(s);
    return CKR_ARGUMENTS_BAD;
  }
  const CK_ULONG k = static_cast<CK_ULONG>(EVP_PKEY_get_size(s->op_key.get()));
  // PKCS#1 v1.5 type 1 padding takes 11 bytes, so with a 2048-bit key (k = 256) at most 245 bytes
  // of data can be signed.
  if (op == Op::kSign && in_len + 11 > k) {
    EndKeyOperation(s);
    return CKR_DATA_LEN_RANGE;
  }
  // Ciphertext must be exactly the modulus length, e.g. 256 bytes for a 2048-bit key.
  if (op == Op::kDecrypt && in_len != k) {
    EndKeyOperation(s);
    return CKR_ENCRYPTED_DATA_LEN_RANGE;
  }
  // The length query reports k for both operations; for decrypt this is an upper bound, because
  // the plaintext is shorter.
  if (out == nullptr) {
    *out_len = k;
    call.result = k;
    return CKR_OK;
  }

  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(s->op_key.get(), nullptr));
  Bytes result(k);
  size_t result_len = k;
  bool ok = ctx != nullptr;
  if (op == Op::kSign) {
    ok = ok && EVP_PKEY_sign_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_sign(ctx.get(), result.data(), &result_len, in, in_len) == 1;
  } else {
    ok = ok && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_decrypt(ctx.get(), result.data(), &result_len, in, in_len) == 1;
  }
  ERR_clear_error();
  if (!ok) {
    EndKeyOperation(s);
    return op == Op::kSign ? CKR_FUNCTION_FAILED : CKR_ENCRYPTED_DATA_INVALID;
  }
  // Checked only after the RSA step, against the real length, e.g. 32 bytes for a decrypted
  // AES-256 key. The operation stays open so that the caller can retry with a larger buffer.
  if (*out_len < result_len) {
    *out_len = result_len;
    call.result = result_len;
    return CKR_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, result.data(), result_len);
  *out_len = result_len;
  call.result = result_len;
  EndKeyOperation(s);
  return CKR_OK;
}

}  // namespace emucard
