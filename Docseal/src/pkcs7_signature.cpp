// Pkcs7Signature's methods: the target and its digest, the signing, the
// signature file written and read back, its check and its encodings. The
// walk, the kept rows, the signature file and the check have files of their
// own (signed_tree, digest_rows, signature_file, signature_check).
#include <openssl/crypto.h>
#include <string.h>

#include <limits>
#include <memory>
#include <vector>

#include "Docseal.h"
#include "content_record.h"
#include "digest_rows.h"
#include "file_digest.h"
#include "file_table.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "signature_check.h"
#include "signature_file.h"
#include "signature_name.h"
#include "signature_object.h"
#include "signed_table.h"
#include "signed_tree.h"
#include "vorpin_cardlock.h"
#include "vorpin_dll.h"

namespace docseal {
namespace {

constexpr int32_t kSignatureRoom = 4096;
constexpr int32_t kCertificateRoom = 2048;

std::string Base64(const unsigned char* data, int32_t size) {
  if (data == nullptr || size <= 0) return std::string();
  // Room for the whole text and its NUL, also for the shortest inputs.
  std::vector<char> text(4 * ((static_cast<size_t>(size) + 2) / 3) + 1);
  int32_t n =
      B64Encode(data, static_cast<uint32_t>(size), text.data(), static_cast<uint32_t>(text.size()));
  return n > 0 ? std::string(text.data(), static_cast<size_t>(n)) : std::string();
}

int32_t MapSignAnswer(int answer) {
  switch (answer) {
    case SIGENV_OK:
      return DOCSEAL_OK;
    case SIGENV_ERR_CARD_ABSENT:
      return DOCSEAL_ERR_NO_CARD;
    case SIGENV_ERR_PIN:
      return DOCSEAL_ERR_PIN;
    case SIGENV_ERR_LOGIN:
      return DOCSEAL_ERR_LOGIN;
    default:
      return DOCSEAL_ERR_CARD;
  }
}

}  // namespace
}  // namespace docseal

using namespace docseal;

Pkcs7Signature::Pkcs7Signature()
    : isDirectory(false), digest(nullptr), digestLength(0), signature{0, nullptr} {}

Pkcs7Signature::~Pkcs7Signature() {
  ReleaseDigest(this);  // and the rows kept for it
  RAW_DATA_delete(&signature);
  if (!password.empty()) OPENSSL_cleanse(&password[0], password.size());
}

void Pkcs7Signature::setPassword(std::string pin) {
  if (!password.empty()) OPENSSL_cleanse(&password[0], password.size());
  password.swap(pin);
  if (!pin.empty()) OPENSSL_cleanse(&pin[0], pin.size());
}

int32_t Pkcs7Signature::setSigFileName(std::string name) {
  sigFileName.swap(name);
  return 0;
}

void Pkcs7Signature::setSignInfo(std::string text) {
  if (text.empty()) text = " ";
  signInfo.swap(text);
}

bool Pkcs7Signature::setFilename(std::string name) {
  return common::Guarded(false, [&]() -> bool { return SetTarget(this, name, nullptr); });
}

unsigned char* Pkcs7Signature::hashFile(std::string source) {
  return common::Guarded(nullptr, [&]() -> unsigned char* {
    std::unique_ptr<unsigned char[]> out(new unsigned char[kDigestSize]);
    const bool ok =
        isDirectory ? DigestList(filename, source, out.get()) : DigestFile(source, out.get());
    return ok ? out.release() : nullptr;
  });
}

int32_t Pkcs7Signature::hashDirLocal() {
  try {
    if (filename.empty()) filename = DirectoryOf(sigFileName);
    // The list comes from the signature alone, even when a signer text was
    // set before.
    fileList.clear();
    isDirectory = false;
    ReadSignerText(this);
    ReleaseDigest(this);
    std::unique_ptr<unsigned char[]> out(new unsigned char[kDigestSize]);
    // A file signature holds no list: its digest is checked against the
    // digest of an empty list. A listed file that cannot be read is passed
    // over, so the check reports a content mismatch rather than a missing
    // signature file; so is an entry that would lead outside the directory,
    // unopened.
    std::vector<std::string> unreadable;
    auto fresh = std::make_shared<FreshRows>();
    fresh->from_signature = true;
    NoteList(fresh.get(), fileList);
    if (DigestList(filename, fileList, out.get(), &unreadable, &fresh->rows)) {
      memcpy(fresh->digest, out.get(), kDigestSize);
      digest = out.release();
      digestLength = kDigestSize;
      KeepRows(this, std::move(fresh));
    }
    // Such entries leave the list the check compares with, so that it fails
    // and names them (8) whatever digest the signature holds: one that passes
    // through a link to a directory, or a listed file emptied before it
    // became unreadable, adds nothing to the digest.
    if (!unreadable.empty()) fileList = WithoutEntries(fileList, unreadable);
  } catch (...) {
    ReleaseDigest(this);
  }
  return 0;
}

namespace docseal {
namespace {

// The signature being made in the object's signature buffer, with the file
// table lent to the end of that buffer (where the PKCS#7 library moves it
// into its place, so that the table is held once): unless the signing
// succeeded, the table goes back to the rows and the buffer is released on
// the way out, so that no half-made signature stays to be written.
class SignatureUnderway {
 public:
  explicit SignatureUnderway(Pkcs7Signature* s) : s_(s) {}
  ~SignatureUnderway() {
    if (done_) return;
    // Rows that cannot take their table back stay lent without it, and the
    // next signing reads it again from the files.
    try {
      if (rows_ != nullptr) TakeTableFrom(rows_, table_, size_);
    } catch (...) {
    }
    RAW_DATA_delete(&s_->signature);
  }
  SignatureUnderway(const SignatureUnderway&) = delete;
  SignatureUnderway& operator=(const SignatureUnderway&) = delete;

  // Copies the rows' table to the end of the signature buffer and releases
  // the rows' own copy; value receives where it lies. The copy goes piece
  // by piece, each piece of the rows' copy given back to the system as soon
  // as it is copied, so that the table is not held twice even then.
  void Lend(FreshRows* rows, raw_data_st* value) {
    const size_t size = rows->table_size;
    unsigned char* at = s_->signature.data + s_->signature.length - size;
    // The rows' digest first, while their copy is whole.
    const bool lent = LendTable(rows, [&](unsigned char* table) {
      constexpr size_t kPiece = size_t{1} << 20;
      for (size_t end = size; end > 0;) {
        const size_t begin = end > kPiece ? end - kPiece : 0;
        memcpy(at + begin, table + begin, end - begin);
        platform::DiscardPages(table + begin, end - begin);
        end = begin;
      }
    });
    if (lent) {
      rows_ = rows;
      table_ = at;
      size_ = size;
    } else {
      memcpy(at, rows->table, size);
    }
    *value = {static_cast<int32_t>(size), at};
  }
  void Done() { done_ = true; }

 private:
  Pkcs7Signature* s_;
  FreshRows* rows_ = nullptr;
  const unsigned char* table_ = nullptr;
  size_t size_ = 0;
  bool done_ = false;
};

}  // namespace
}  // namespace docseal

int32_t Pkcs7Signature::Sign() {
  // The certificate read and the signing see the same card start.
  const vorpin::CardLock lock;
  return Guarded([&]() -> int32_t {
    // A table that went into the last signature comes back before it goes.
    TakeTableBack(this);
    const int64_t size = static_cast<int64_t>(digestLength > 0 ? digestLength : 0) + 4 +
                         static_cast<int64_t>(fileList.size()) +
                         static_cast<int64_t>(signInfo.size());
    // Every signature of a file or directory carries its file table; a
    // time-stamp signature (no digest) has no file and none.
    std::shared_ptr<FreshRows> fresh = digest != nullptr ? EditRowsFor(this) : nullptr;
    // Rows of another list than the one signed would not fit it.
    if (fresh != nullptr && !FollowsList(*fresh, fileList)) fresh.reset();
    // A table that went with a signature the host released or replaced is
    // read again from the files; a signature without it would leave the
    // files unprotected one by one.
    if (fresh != nullptr && fresh->table_in_signature && !RereadTable(this, fresh.get())) {
      return DOCSEAL_ERR_RECORD;
    }
    // A table of rows taken from a signature's list (hashDirLocal) is not
    // signed again.
    if (fresh != nullptr && fresh->table == nullptr) fresh.reset();
    const size_t table_size = fresh != nullptr ? fresh->table_size : 0;
    const int64_t room = kSignatureRoom + static_cast<int64_t>(table_size);
    if (size + room > std::numeric_limits<int32_t>::max()) return DOCSEAL_ERR_RECORD;

    RAW_DATA_delete(&signature);
    SignatureUnderway underway(this);
    if (RAW_DATA_new(&signature, static_cast<int32_t>(size + room)) != 0) {
      return DOCSEAL_ERR_RECORD;
    }
    raw_data_st value{0, nullptr};
    if (fresh != nullptr) underway.Lend(fresh.get(), &value);
    // Made once the rows' own copy of the table is released.
    RawRecord content;
    if (!content.Make(static_cast<int32_t>(size))) return DOCSEAL_ERR_RECORD;
    FillContent(content.get()->data, digest, digest != nullptr ? digestLength : 0, fileList,
                signInfo);
    std::vector<char> pin(password.begin(), password.end());
    pin.push_back('\0');
    std::vector<char> oid(kFileTableOid, kFileTableOid + sizeof kFileTableOid);
    const int answer = fresh != nullptr ? P7SignWithAttribute(content.get(), oid.data(), &value,
                                                              &signature, pin.data(), 1)
                                        : P7Sign(content.get(), &signature, pin.data(), 1);
    OPENSSL_cleanse(pin.data(), pin.size());
    // Without a signature there is nothing to write or encode.
    if (answer == SIGENV_OK) underway.Done();
    return MapSignAnswer(answer);
  });
}

int32_t Pkcs7Signature::write2File(std::string name) {
  return Guarded([&]() -> int32_t {
    if (name.empty()) name = SignatureNameFor(filename, isDirectory);
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    return P7_Write_PKCS72BIN(&signature, path.data()) > 0 ? DOCSEAL_OK : DOCSEAL_ERR_WRITE;
  });
}

int32_t Pkcs7Signature::verify() {
  return Guarded([&]() -> int32_t { return VerifyWith(this, nullptr); });
}

std::string Pkcs7Signature::getSignInfo() {
  return common::Guarded(std::string(), [&]() -> std::string {
    if (!signInfo.empty()) return signInfo;
    return ReadSignerText(this) ? signInfo : std::string();
  });
}

std::string Pkcs7Signature::getB64Signature() {
  return common::Guarded(std::string(),
                         [&]() -> std::string { return Base64(signature.data, signature.length); });
}

std::string Pkcs7Signature::getB64Cert(int32_t index) {
  return common::Guarded(std::string(), [&]() -> std::string {
    if (sigFileName.empty()) sigFileName = SignatureBeside(filename);
    if (LoadSignatureFile(this) != SigFile::kRead) return std::string();
    RawRecord cert;
    if (!cert.Make(kCertificateRoom)) return std::string();
    ParsedSignature p7(newPKCS7(&signature));
    if (p7 == nullptr || P7getX509Cert(p7.get(), index, cert.get(), nullptr) != 0) {
      return std::string();
    }
    return Base64(cert.get()->data, cert.get()->length);
  });
}
