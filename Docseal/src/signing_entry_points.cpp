// The flat entry points that sign and verify files and directories. Each
// call makes one Pkcs7Signature, drives it and drops it before it returns.
#include <string.h>

#include <string>

#include "Docseal.h"
#include "common/big5_texts.h"
#include "name_text.h"
#include "signature_name.h"
#include "signature_object.h"
#include "vorpin_cardlock.h"

namespace {

using docseal::Guarded;

std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

void CopyOut(char* out, const std::string& text) {
  if (out == nullptr) return;
  memcpy(out, text.c_str(), text.size() + 1);
}

// The card bracket of a signing: holds the card lock, so that no other card
// work in the process runs in between, and starts the PKCS#7 library with
// Docguard_init(1); once started, stops it with Docguard_fini(1) on every
// way out. A start that failed gives 11 (the PKCS#7 library has already
// released what the start left behind).
class SigningSession {
 public:
  SigningSession() : started_(Docguard_init(1) == 0) {}
  ~SigningSession() {
    if (started_) Docguard_fini(1);
  }
  SigningSession(const SigningSession&) = delete;
  SigningSession& operator=(const SigningSession&) = delete;

  bool started() const { return started_; }

 private:
  const vorpin::CardLock lock_;  // taken first, given back after the stop
  const bool started_;
};

// The text a verification hands its host: the signer text, or the mismatch
// message; none for a file that is not a signature of this system (a
// signature whose file table is refused still names a signer, whose text
// must not stand beside that answer).
std::string VerifyText(Pkcs7Signature* sig, int32_t rc) {
  return rc == DOCSEAL_ERR_NOT_PKCS7 ? std::string() : sig->getSignInfo();
}

}  // namespace

extern "C" DOCSEAL_API int32_t DOCSEAL_STDCALL Signature(const char* signInfo, const char* pin,
                                                         const char* path, const char* sigPath) {
  return Guarded([&]() -> int32_t {
    const std::string target = Text(path), secret = Text(pin);
    if (target.empty()) return DOCSEAL_ERR_PATH;
    if (secret.empty()) return DOCSEAL_ERR_PIN;
    Pkcs7Signature sig;
    sig.setSignInfo(Text(signInfo));
    sig.setSigFileName(Text(sigPath));
    if (!sig.setFilename(target)) return DOCSEAL_ERR_PATH;
    sig.setPassword(secret);
    int32_t rc;
    {
      const SigningSession session;
      if (!session.started()) return DOCSEAL_ERR_START;
      rc = sig.Sign();
    }
    return rc == DOCSEAL_OK ? sig.write2File(Text(sigPath)) : rc;
  });
}

extern "C" DOCSEAL_API int32_t DOCSEAL_STDCALL SignMulti(const char* signInfo, const char* pin,
                                                         const char* list) {
  return Guarded([&]() -> int32_t {
    const std::string names = Text(list), secret = Text(pin);
    if (names.empty()) return DOCSEAL_ERR_PATH;
    if (secret.empty()) return DOCSEAL_ERR_PIN;
    Pkcs7Signature sig;
    sig.setSignInfo(Text(signInfo));
    sig.setPassword(secret);
    const SigningSession session;
    if (!session.started()) return DOCSEAL_ERR_START;
    int32_t result = DOCSEAL_OK;
    for (const std::string& name : docseal::SplitEntries(names, ';')) {
      // An empty name would be taken as the current directory.
      if (name.empty()) return DOCSEAL_ERR_PATH;
      // The signature lies beside the name; naming it first keeps the walk
      // of a directory from leaving out a "dir.sig" the directory holds, as
      // Verify with this signature path walks it too.
      sig.setSigFileName(docseal::SignatureBeside(name));
      if (!sig.setFilename(name)) return DOCSEAL_ERR_PATH;
      const int32_t rc = sig.Sign();
      if (rc != DOCSEAL_OK) return rc;
      // A failed write stays reported when a later one succeeds.
      if (sig.write2File(docseal::SignatureBeside(name)) != DOCSEAL_OK) result = DOCSEAL_ERR_WRITE;
    }
    return result;
  });
}

extern "C" DOCSEAL_API int32_t DOCSEAL_STDCALL Verify(char* signInfoOut, const char* path,
                                                      const char* sigPath) {
  return Guarded([&]() -> int32_t {
    const std::string target = Text(path), signature = Text(sigPath);
    if (target.empty() && signature.empty()) return DOCSEAL_ERR_PATH;
    Pkcs7Signature sig;
    sig.setSigFileName(signature);
    const int32_t rc = docseal::VerifyTarget(&sig, target);
    if (rc == DOCSEAL_ERR_PATH && sig.digest == nullptr) return rc;
    CopyOut(signInfoOut, VerifyText(&sig, rc));
    return rc;
  });
}

extern "C" DOCSEAL_API int32_t DOCSEAL_STDCALL VerifyDirLocal(char* signInfoOut,
                                                              const char* sigPath) {
  return Guarded([&]() -> int32_t {
    const std::string signature = Text(sigPath);
    if (signature.empty()) return DOCSEAL_ERR_PATH;
    Pkcs7Signature sig;
    sig.setSigFileName(signature);
    sig.hashDirLocal();
    const int32_t rc = sig.verify();
    CopyOut(signInfoOut, VerifyText(&sig, rc));
    return rc;
  });
}

extern "C" DOCSEAL_API int32_t DOCSEAL_STDCALL GetSignCertificateFromSignature(const char* sigPath,
                                                                               char* certOut) {
  return Guarded([&]() -> int32_t {
    const std::string signature = Text(sigPath);
    if (signature.empty()) return DOCSEAL_ERR_PATH;
    Pkcs7Signature sig;
    sig.setSigFileName(signature);
    const std::string cert = sig.getB64Cert(0);
    if (cert.empty()) return DOCSEAL_ERR_NO_CERT;
    CopyOut(certOut, cert);
    return DOCSEAL_OK;
  });
}

extern "C" DOCSEAL_API int32_t DOCSEAL_STDCALL SignTimestamp(const char* pin, char* signatureOut) {
  return Guarded([&]() -> int32_t {
    const std::string secret = Text(pin);
    if (secret.empty()) return DOCSEAL_ERR_PIN;
    Pkcs7Signature sig;
    int32_t rc;
    {
      const SigningSession session;
      if (!session.started()) return DOCSEAL_ERR_START;
      sig.setSignInfo(big5::kTimestamp.bytes);
      sig.setPassword(secret);
      rc = sig.Sign();
    }
    if (rc == DOCSEAL_OK) CopyOut(signatureOut, sig.getB64Signature());
    return rc;
  });
}

extern "C" DOCSEAL_API int32_t DOCSEAL_STDCALL GetSignInfo(char* signInfoOut, const char* sigPath) {
  return Guarded([&]() -> int32_t {
    const std::string signature = Text(sigPath);
    if (signature.empty()) return DOCSEAL_ERR_PATH;
    Pkcs7Signature sig;
    sig.setSigFileName(signature);
    const std::string text = sig.getSignInfo();
    if (text.empty()) return DOCSEAL_ERR_PATH;
    CopyOut(signInfoOut, text);
    return DOCSEAL_OK;
  });
}
