// The signature file: reading it whole and the records the PKCS#7 library
// fills from it.
#ifndef DOCSEAL_SIGNATURE_FILE_H
#define DOCSEAL_SIGNATURE_FILE_H

#include <stdint.h>

#include <memory>

#include "Docseal.h"

namespace docseal {

// A counted-bytes record of the PKCS#7 library, released on every way out.
class RawRecord {
 public:
  RawRecord() = default;
  ~RawRecord() { RAW_DATA_delete(&record_); }
  RawRecord(const RawRecord&) = delete;
  RawRecord& operator=(const RawRecord&) = delete;
  bool Make(int32_t n) { return RAW_DATA_new(&record_, n) == 0; }
  raw_data_st* get() { return &record_; }

 private:
  raw_data_st record_{0, nullptr};
};

struct Pkcs7Release {
  void operator()(pkcs7_st* p) const { freePKCS7(p); }
};
using ParsedSignature = std::unique_ptr<pkcs7_st, Pkcs7Release>;

struct SignerListRelease {
  void operator()(stack_st* p) const { StackFree(p); }
};
using SignerList = std::unique_ptr<stack_st, SignerListRelease>;

enum class SigFile { kRead, kCannotOpen, kNotSignature };

// Reads sigFileName whole into signature.
SigFile LoadSignatureFile(Pkcs7Signature* s);

// The signed content of a parsed signature, in a record made at the
// signature file's size.
bool ReadContent(Pkcs7Signature* s, pkcs7_st* p7, RawRecord* content);

// Reads the signature file's signer text (and file list). False when it
// cannot be read or is no signature of this system.
bool ReadSignerText(Pkcs7Signature* s);

}  // namespace docseal

#endif
