// The signature file: reading it whole, its signed content and its signer
// text.
#include "signature_file.h"

#include <string.h>

#include <limits>
#include <new>
#include <vector>

#include "content_record.h"
#include "digest_rows.h"
#include "platform/files.h"

namespace docseal {
namespace {

// The longest signature file read: what a 32-bit length holds, and in a
// 32-bit process (2 GiB of addresses, the file held about three times while
// it is parsed) 256 MiB, so that a larger file is refused as no signature
// of this system (10) instead of failing for memory part way.
constexpr uint64_t kMaxSignatureFile =
    sizeof(void*) < 8 ? uint64_t{256} << 20
                      : static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

}  // namespace

SigFile LoadSignatureFile(Pkcs7Signature* s) {
  std::vector<unsigned char> bytes;
  platform::ReadStatus status = platform::ReadWholeFile(s->sigFileName, kMaxSignatureFile, &bytes);
  if (status == platform::ReadStatus::kTooLarge) return SigFile::kNotSignature;
  if (status != platform::ReadStatus::kOk) return SigFile::kCannotOpen;
  TakeTableBack(s);
  RAW_DATA_delete(&s->signature);
  if (RAW_DATA_new(&s->signature, static_cast<int32_t>(bytes.size())) != 0) throw std::bad_alloc();
  if (!bytes.empty()) memcpy(s->signature.data, bytes.data(), bytes.size());
  return SigFile::kRead;
}

bool ReadContent(Pkcs7Signature* s, pkcs7_st* p7, RawRecord* content) {
  if (!content->Make(s->signature.length)) throw std::bad_alloc();
  getContentString(p7, content->get());
  return content->get()->length >= 0;
}

bool ReadSignerText(Pkcs7Signature* s) {
  if (LoadSignatureFile(s) != SigFile::kRead) return false;
  ParsedSignature p7(newPKCS7(&s->signature));
  if (p7 == nullptr) return false;
  RawRecord content;
  ContentView view;
  if (!ReadContent(s, p7.get(), &content) ||
      !ParseContent(content.get()->data, static_cast<size_t>(content.get()->length), &view)) {
    return false;
  }
  if (view.list_length > 0) {
    s->isDirectory = true;
    s->fileList = view.list;
  }
  s->signInfo = view.text;
  return true;
}

}  // namespace docseal
