// Pkcs7Signature: the digests, the signed content, the signature file and
// its verification.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Docseal.h"
#include "common/big5_texts.h"
#include "content_record.h"
#include "file_digest.h"
#include "file_table.h"
#include "name_text.h"
#include "platform/files.h"
#include "signature_object.h"
#include "signed_table.h"
#include "vorpin_cardlock.h"
#include "vorpin_dll.h"

namespace docseal {
namespace {

constexpr char kDirSigName[] = "dir.sig";
constexpr int32_t kSignatureRoom = 4096;
constexpr int32_t kCertificateRoom = 2048;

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

// What the last digest of an object learnt of each file: its rows, the list
// they follow, and the digest they belong to. The exported object has no
// field for them, so they are kept here from the digest to the signing or
// check, and dropped with the object or its next digest.
struct FreshRows {
  unsigned char digest[kDigestSize];
  std::string list;  // the list whose entries the rows follow
  FileRows rows;
  bool from_signature = false;  // the list was taken from the signature
  // The table of the rows in DER (in place, inside rows), once they are
  // complete.
  const unsigned char* table = nullptr;
  size_t table_size = 0;
};

std::mutex rows_lock;
std::unordered_map<const Pkcs7Signature*, std::shared_ptr<const FreshRows>>& RowsOf() {
  static auto* held =
      new std::unordered_map<const Pkcs7Signature*, std::shared_ptr<const FreshRows>>();
  return *held;
}

void KeepRows(const Pkcs7Signature* s, std::shared_ptr<const FreshRows> rows) {
  const std::lock_guard<std::mutex> hold(rows_lock);
  if (rows == nullptr) {
    RowsOf().erase(s);
  } else {
    RowsOf()[s] = std::move(rows);
  }
}

void DropRows(const Pkcs7Signature* s) noexcept {
  try {
    KeepRows(s, nullptr);
  } catch (...) {
  }
}

// The rows of the object's digest; null when it has none (its digest was
// set some other way, or made before the rows were kept).
std::shared_ptr<const FreshRows> RowsFor(const Pkcs7Signature* s) {
  std::shared_ptr<const FreshRows> rows;
  {
    const std::lock_guard<std::mutex> hold(rows_lock);
    auto it = RowsOf().find(s);
    if (it != RowsOf().end()) rows = it->second;
  }
  if (rows == nullptr || s->digest == nullptr || s->digestLength != kDigestSize ||
      memcmp(rows->digest, s->digest, kDigestSize) != 0) {
    return nullptr;
  }
  return rows;
}

std::string Base64(const unsigned char* data, int32_t size) {
  if (data == nullptr || size <= 0) return std::string();
  // Room for the whole text and its NUL, also for the shortest inputs.
  std::vector<char> text(4 * ((static_cast<size_t>(size) + 2) / 3) + 1);
  int32_t n =
      B64Encode(data, static_cast<uint32_t>(size), text.data(), static_cast<uint32_t>(text.size()));
  return n > 0 ? std::string(text.data(), static_cast<size_t>(n)) : std::string();
}

void ReleaseDigest(Pkcs7Signature* s) {
  DropRows(s);
  delete[] s->digest;
  s->digest = nullptr;
  s->digestLength = 0;
}

// The part of a path after its last separator.
std::string BaseName(const std::string& path) {
  size_t slash = platform::LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory that holds a file: "." for a bare name, "/" at the root.
std::string DirectoryOf(const std::string& path) {
  size_t slash = platform::LastSeparator(path);
  if (slash == std::string::npos) return path.empty() ? std::string() : std::string(".");
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file or directory a signature file stands for: the signature's name
// without its extension when that exists, else the directory holding it.
std::string TargetOfSignature(const std::string& sig) {
  const size_t base = sig.size() - BaseName(sig).size();
  const size_t dot = FindLastChar(sig.substr(base), '.');
  if (dot != std::string::npos) {
    std::string stem = sig.substr(0, base + dot);
    if (platform::QueryPath(stem) != platform::PathKind::kMissing) return stem;
  }
  return DirectoryOf(sig);
}

// What a check of a directory found that its list and digest cannot show:
// names the walk met that a list cannot hold, and listed files or
// subdirectories that cannot be read.
struct TreeTrouble {
  std::vector<std::string> added;
  std::vector<std::string> unreadable;
};

// A path below the walked directory as a list writes it.
std::string ListEntry(const std::vector<std::string>& parts) {
  std::string entry;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) entry += '\\';
    entry += parts[i];
  }
  return entry;
}

// Whether the list written for parts splits back into them in the
// signing locale: no "\" or ";" inside a name, and no name whose last byte
// joins the "\" after it into one character.
bool ListCanHold(const std::vector<std::string>& parts, const std::string& entry) {
  for (const std::string& part : parts) {
    if (ContainsChar(part, '\\') || ContainsChar(part, ';')) return false;
  }
  return parts.size() == 1 || SplitEntries(entry, '\\') == parts;
}

// Whether a name met by the walk of a check can stand in a list signed in
// any locale: a ";" is never part of a character, nor is a "\" at the
// start of a name or after a single-byte character. A "\" after another
// byte may be the second byte of a double-byte character of the locale the
// list was signed in; the list, compared byte for byte, then decides.
bool AnyListCanHold(const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    for (size_t i = 0; i < part.size(); ++i) {
      if (part[i] == ';') return false;
      if (part[i] == '\\' && (i == 0 || static_cast<unsigned char>(part[i - 1]) < 0x80)) {
        return false;
      }
    }
  }
  return true;
}

// Walks the directory into fileList and digests each listed file as the
// walk meets it, through its names (the list is never split again, so the
// locale cannot part a name differently), leaving out the signature file
// itself (its exact name, where it lies in the tree; nothing when it lies
// outside, so that a file of the tree that shares its name stays
// protected). Without trouble (signing): false when a directory cannot be
// listed, a file cannot be read or a name cannot be written into the list
// in this locale. With trouble (a check), such names and directories are
// noted there and the walk goes on.
bool WalkAndDigest(Pkcs7Signature* s, TreeTrouble* trouble, TreeDigest* digest) {
  std::vector<std::string> own;
  const bool inside = platform::PlaceBelow(s->filename, s->sigFileName, &own);
  platform::BeneathReader reader(s->filename);
  const auto sink = [&](const unsigned char* data, size_t size) { digest->Update(data, size); };
  std::string list;
  bool ok = true;
  const auto visit = [&](const std::vector<std::string>& parts) {
    if (inside && parts == own) return true;
    const std::string entry = ListEntry(parts);
    if (trouble == nullptr ? !ListCanHold(parts, entry) : !AnyListCanHold(parts)) {
      if (trouble == nullptr) {
        ok = false;
        return false;
      }
      trouble->added.push_back(entry);
      return true;
    }
    list += entry;
    list += ';';
    digest->Begin();
    const platform::ReadStatus status = reader.Stream(parts, sink);
    digest->End(status == platform::ReadStatus::kOk);
    if (status == platform::ReadStatus::kOk || status == platform::ReadStatus::kMissing) {
      return true;
    }
    if (trouble == nullptr) {
      ok = false;
      return false;
    }
    trouble->unreadable.push_back(entry);
    return true;
  };
  const bool walked =
      trouble == nullptr
          ? platform::WalkFiles(s->filename, visit)
          : platform::WalkFiles(s->filename, visit, [&](const std::vector<std::string>& parts) {
              trouble->unreadable.push_back(ListEntry(parts));
            });
  if (!walked || !ok) return false;
  s->fileList += list;
  return true;
}

// The entries of a signed list that name no file below its directory. The
// walk never writes them, and none of them is ever opened.
std::vector<std::string> EntriesOutside(const std::string& list) {
  std::vector<std::string> outside;
  std::vector<std::string> names;
  for (const std::string& entry : SplitEntries(list, ';')) {
    if (!entry.empty() && !ListedNames(entry, &names)) outside.push_back(entry);
  }
  return outside;
}

// The list without the entries named in dropped (each remaining entry ended
// by ";").
std::string WithoutEntries(const std::string& list, const std::vector<std::string>& dropped) {
  const std::unordered_set<std::string> gone(dropped.begin(), dropped.end());
  std::string kept;
  for (const std::string& entry : SplitEntries(list, ';')) {
    if (entry.empty() || gone.count(entry) != 0) continue;
    kept += entry;
    kept += ';';
  }
  return kept;
}

enum class SigFile { kRead, kCannotOpen, kNotSignature };

// The longest signature file read: what a 32-bit length holds, and in a
// 32-bit process (2 GiB of addresses, the file held about three times while
// it is parsed) 256 MiB, so that a larger file is refused as no signature
// of this system (10) instead of failing for memory part way.
constexpr uint64_t kMaxSignatureFile =
    sizeof(void*) < 8 ? uint64_t{256} << 20
                      : static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

// Reads sigFileName whole into signature.
SigFile LoadSignatureFile(Pkcs7Signature* s) {
  std::vector<unsigned char> bytes;
  platform::ReadStatus status = platform::ReadWholeFile(s->sigFileName, kMaxSignatureFile, &bytes);
  if (status == platform::ReadStatus::kTooLarge) return SigFile::kNotSignature;
  if (status != platform::ReadStatus::kOk) return SigFile::kCannotOpen;
  RAW_DATA_delete(&s->signature);
  if (RAW_DATA_new(&s->signature, static_cast<int32_t>(bytes.size())) != 0) throw std::bad_alloc();
  if (!bytes.empty()) memcpy(s->signature.data, bytes.data(), bytes.size());
  return SigFile::kRead;
}

// The signed content of a parsed signature, in a record made at the
// signature file's size.
bool ReadContent(Pkcs7Signature* s, pkcs7_st* p7, RawRecord* content) {
  if (!content->Make(s->signature.length)) throw std::bad_alloc();
  getContentString(p7, content->get());
  return content->get()->length >= 0;
}

// Reads the signature file's signer text (and file list). False when it
// cannot be read or is no signature of this system.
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

// Appends " name" for every entry of searched that other does not hold
// (whole entries, compared byte for byte: a name whose case changed is
// reported), and notes each in named.
void AppendMissing(const std::string& searched, const std::string& other, std::string* out,
                   std::unordered_set<std::string>* named) {
  std::unordered_set<std::string> present;
  for (const std::string& entry : SplitEntries(other, ';')) present.insert(entry);
  for (const std::string& entry : SplitEntries(searched, ';')) {
    if (entry.empty() || present.count(entry) != 0) continue;
    *out += ' ';
    *out += entry;
    named->insert(entry);
  }
}

// Appends " name" for every name that is not in named yet.
void AppendNames(const std::vector<std::string>& names,
                 const std::unordered_set<std::string>& named, std::string* out) {
  for (const std::string& name : names) {
    if (named.count(name) != 0) continue;
    *out += ' ';
    *out += name;
  }
}

// Whether a fresh row (made) equals a row of the table.
bool SameRow(const FileRows& fresh, size_t i, const unsigned char* row) {
  return fresh.present[i] && memcmp(fresh.row(i), row, kRowSize) == 0;
}

// Compares the signed file table with the rows of the object's digest.
// False when they differ; changed receives the entries of fresh's list
// whose file is listed in both but whose length or SHA-256 differs, or,
// when fresh follows the signed list itself, whose file is not there.
bool SameRows(const std::string& signed_list, const FileTableView& table, const FreshRows& fresh,
              std::vector<std::string>* changed) {
  const FileRows& rows = fresh.rows;
  if (rows.digest_only) {
    // A check of a walk: whether every row is there as signed, in order.
    unsigned char all[kRowDigestSize];
    unsigned int len = 0;
    return fresh.list == signed_list && rows.count() == table.count &&
           std::all_of(rows.present.begin(), rows.present.end(), [](bool p) { return p; }) &&
           EVP_Digest(table.rows, table.count * kRowSize, all, &len, EVP_sha256(), nullptr) == 1 &&
           memcmp(all, rows.all_rows, kRowDigestSize) == 0;
  }
  if (signed_list.empty() || fresh.list.empty()) {
    // A file's one row, or an empty directory's none.
    return table.count == rows.count() && (table.count == 0 || SameRow(rows, 0, table.rows));
  }
  if (fresh.list == signed_list) {
    // Most checks find every row as signed.
    if (rows.count() == table.count &&
        std::all_of(rows.present.begin(), rows.present.end(), [](bool p) { return p; }) &&
        (table.count == 0 || memcmp(rows.row(0), table.rows, table.count * kRowSize) == 0)) {
      return true;
    }
    const std::vector<std::string> entries = SplitEntries(fresh.list, ';');
    if (entries.size() != rows.count() || rows.count() != table.count) return false;
    bool same = true;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (SameRow(rows, i, table.rows + i * kRowSize)) continue;
      same = false;
      if (rows.present[i] || fresh.from_signature) changed->push_back(entries[i]);
    }
    return same;
  }
  const std::vector<std::string> entries = SplitEntries(fresh.list, ';');
  if (entries.size() != rows.count()) return false;
  std::unordered_map<std::string, size_t> signed_at;
  const std::vector<std::string> signed_entries = SplitEntries(signed_list, ';');
  for (size_t j = 0; j < signed_entries.size(); ++j) signed_at.emplace(signed_entries[j], j);
  for (size_t i = 0; i < entries.size(); ++i) {
    auto it = signed_at.find(entries[i]);
    if (it == signed_at.end() || !rows.present[i]) continue;
    if (!SameRow(rows, i, table.rows + it->second * kRowSize)) changed->push_back(entries[i]);
  }
  // The lists differ: that is a mismatch already.
  return false;
}

// Compares a verified signature's content with the object's digest and file
// list (byte for byte: on Linux names differing in case are other files),
// and with its file table when it has one. trouble, when given, holds what
// the walk found besides the list.
int32_t CheckContent(Pkcs7Signature* s, const unsigned char* data, int32_t size,
                     const TreeTrouble* trouble, const FileTableView* table) {
  ContentView view;
  if (!ParseContent(data, static_cast<size_t>(size), &view)) return DOCSEAL_ERR_NOT_PKCS7;
  if (table != nullptr && !RowCountFits(table->count, CountEntries(view.list, ';'))) {
    return DOCSEAL_ERR_NOT_PKCS7;
  }
  const std::shared_ptr<const FreshRows> fresh = RowsFor(s);
  const bool same_digest = memcmp(view.digest, s->digest, kDigestSize) == 0;
  // A renamed file or an added empty file leaves the digest as it was; only
  // the list shows it.
  const bool same_list = view.list == s->fileList;
  // Bytes moved from one file to the next leave the digest as it was; only
  // the table shows it.
  std::vector<std::string> changed;
  const bool same_rows =
      table == nullptr || fresh == nullptr || SameRows(view.list, *table, *fresh, &changed);
  const bool same_content = same_digest && same_rows;
  // A list that a walk made holds no entry outside the directory; one taken
  // from the signature may (in a foreign locale, it may also seem to).
  const bool walked = fresh != nullptr && !fresh->from_signature;
  const std::vector<std::string> outside =
      walked ? std::vector<std::string>() : EntriesOutside(view.list);
  const bool troubled =
      trouble != nullptr && (!trouble->added.empty() || !trouble->unreadable.empty());
  if (same_content && same_list && outside.empty() && !troubled) {
    s->signInfo = view.text;
    return DOCSEAL_OK;
  }
  std::string message(big5::kContentMismatch.bytes);
  // A content without a list is checked as a file: a differing digest gives
  // 7 with the message alone, also for a directory signed while empty, and
  // so does a file whose row differs.
  if (view.list_length == 0 && (!same_digest || (s->fileList.empty() && !same_rows)) && !troubled) {
    s->signInfo = message;
    return DOCSEAL_ERR_FILE_MISMATCH;
  }
  // Each name is given once: a file added since signing that cannot be
  // read is one that the directory holds more of, so that the text stays
  // within the bound a host sizes its buffer by.
  std::string more, lacks;
  std::unordered_set<std::string> named;
  if (!same_list) {
    if (view.list.size() > s->fileList.size()) {
      AppendMissing(view.list, s->fileList, &lacks, &named);
    } else {
      AppendMissing(s->fileList, view.list, &more, &named);
    }
  } else {
    // The list was taken from the signature: its entries outside the
    // directory were passed over unopened.
    AppendNames(outside, named, &lacks);
  }
  if (trouble != nullptr) {
    AppendNames(trouble->added, named, &more);
    AppendNames(trouble->unreadable, named, &lacks);
  }
  // A check against the signed list alone names the listed files that are
  // not there as signed (changed or gone) among those the directory lacks;
  // a check of a fresh walk keeps the message as it was (the tools name
  // changed files themselves).
  if (fresh != nullptr && fresh->from_signature) AppendNames(changed, named, &lacks);
  if (!more.empty()) message += big5::kDirectoryHoldsMore.bytes + more;
  if (!lacks.empty()) message += big5::kDirectoryLacks.bytes + lacks;
  s->signInfo = message;
  return DOCSEAL_ERR_DIR_MISMATCH;
}

// setFilename; trouble as for WalkAndDigest.
bool SetTarget(Pkcs7Signature* s, const std::string& name, TreeTrouble* trouble) {
  s->filename = name.empty() ? TargetOfSignature(s->sigFileName) : name;
  const platform::PathKind kind = platform::QueryPath(s->filename);
  if (kind == platform::PathKind::kMissing) return false;
  s->isDirectory = kind == platform::PathKind::kDirectory;
  ReleaseDigest(s);
  // Each name starts a list of its own, also when one object serves
  // several names.
  s->fileList.clear();
  std::unique_ptr<unsigned char[]> out(new unsigned char[kDigestSize]);
  auto fresh = std::make_shared<FreshRows>();
  // A check of a walk (trouble given) needs no row by name, nor a table to
  // sign: the rows are digested, not kept.
  fresh->rows.digest_only = trouble != nullptr;
  if (s->isDirectory) {
    if (s->sigFileName.empty()) s->sigFileName = platform::JoinPath(s->filename, kDirSigName);
    TreeDigest digest(&fresh->rows);
    if (!WalkAndDigest(s, trouble, &digest) || !digest.Finish(out.get())) return false;
  } else if (!DigestFile(s->filename, out.get(), &fresh->rows)) {
    return false;
  }
  memcpy(fresh->digest, out.get(), kDigestSize);
  fresh->list = s->fileList;
  if (!fresh->rows.digest_only) {
    // Grown piece by piece; kept to the end of the signing or check.
    fresh->rows.rows.shrink_to_fit();
    fresh->table = fresh->rows.Table(&fresh->table_size);
  }
  s->digest = out.release();
  s->digestLength = kDigestSize;
  KeepRows(s, std::move(fresh));
  return true;
}

// verify; trouble as CheckContent takes it.
int32_t VerifyWith(Pkcs7Signature* s, const TreeTrouble* trouble) {
  // Nothing was digested: there is nothing to compare the signature with.
  if (s->digest == nullptr || s->digestLength != kDigestSize) return DOCSEAL_ERR_PATH;
  if (s->sigFileName.empty()) s->sigFileName = s->filename + ".sig";
  const SigFile read = LoadSignatureFile(s);
  if (read == SigFile::kCannotOpen) return DOCSEAL_ERR_PATH;
  if (read == SigFile::kNotSignature) return DOCSEAL_ERR_NOT_PKCS7;
  ParsedSignature p7(newPKCS7(&s->signature));
  if (p7 == nullptr) return DOCSEAL_ERR_NOT_PKCS7;

  SignerList signers(PKCS7_get_signer_infos(p7.get()));
  const int n = signers != nullptr ? sk_PKCS7_SIGNER_INFOs_num(signers.get()) : 0;
  std::unique_ptr<bool[]> flags(n > 0 ? new bool[static_cast<size_t>(n)]() : nullptr);
  std::vector<char> bytes(static_cast<size_t>(n) * 20);
  if (P7Verify(p7.get(), flags.get(), n > 0 ? bytes.data() : nullptr, 1) != 0) {
    return DOCSEAL_ERR_SIGNATURE;
  }
  for (int i = 0; i < n; ++i) {
    if (!flags[i]) return DOCSEAL_ERR_SIGNATURE;
  }
  FileTableView table;  // inside p7
  const TableRead read_table = ViewFileTable(p7.get(), n, &table);
  if (read_table == TableRead::kMalformed) return DOCSEAL_ERR_NOT_PKCS7;
  RawRecord content;
  if (!ReadContent(s, p7.get(), &content)) return DOCSEAL_ERR_NOT_PKCS7;
  return CheckContent(s, content.get()->data, content.get()->length, trouble,
                      read_table == TableRead::kRead ? &table : nullptr);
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

int32_t VerifyTarget(Pkcs7Signature* s, const std::string& name) {
  return Guarded([&]() -> int32_t {
    TreeTrouble trouble;
    if (!SetTarget(s, name, &trouble)) return DOCSEAL_ERR_PATH;
    return VerifyWith(s, &trouble);
  });
}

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
    fresh->list = fileList;
    fresh->from_signature = true;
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

int32_t Pkcs7Signature::Sign() {
  // The certificate read and the signing see the same card start.
  const vorpin::CardLock lock;
  return Guarded([&]() -> int32_t {
    const int64_t size = static_cast<int64_t>(digestLength > 0 ? digestLength : 0) + 4 +
                         static_cast<int64_t>(fileList.size()) +
                         static_cast<int64_t>(signInfo.size());
    // Every signature of a file or directory carries its file table; a
    // time-stamp signature (no digest) has no file and none.
    std::shared_ptr<const FreshRows> fresh = digest != nullptr ? RowsFor(this) : nullptr;
    // Rows of another list than the one signed would not fit it.
    if (fresh != nullptr && fresh->list != fileList) fresh.reset();
    // A table of rows taken from a signature's list (hashDirLocal) is not
    // signed again.
    if (fresh != nullptr && fresh->table == nullptr) fresh.reset();
    const size_t table_size = fresh != nullptr ? fresh->table_size : 0;
    const int64_t room = kSignatureRoom + static_cast<int64_t>(table_size);
    if (size + room > std::numeric_limits<int32_t>::max()) return DOCSEAL_ERR_RECORD;
    RawRecord content;
    if (!content.Make(static_cast<int32_t>(size))) return DOCSEAL_ERR_RECORD;
    FillContent(content.get()->data, digest, digest != nullptr ? digestLength : 0, fileList,
                signInfo);

    RAW_DATA_delete(&signature);
    if (RAW_DATA_new(&signature, static_cast<int32_t>(size + room)) != 0) {
      return DOCSEAL_ERR_RECORD;
    }
    std::vector<char> pin(password.begin(), password.end());
    pin.push_back('\0');
    std::vector<char> oid(kFileTableOid, kFileTableOid + sizeof kFileTableOid);
    // The PKCS#7 library only reads the value.
    raw_data_st value{static_cast<int32_t>(table_size),
                      fresh != nullptr ? const_cast<unsigned char*>(fresh->table) : nullptr};
    const int answer = fresh != nullptr ? P7SignWithAttribute(content.get(), oid.data(), &value,
                                                              &signature, pin.data(), 1)
                                        : P7Sign(content.get(), &signature, pin.data(), 1);
    OPENSSL_cleanse(pin.data(), pin.size());
    // Without a signature there is nothing to write or encode.
    if (answer != SIGENV_OK) RAW_DATA_delete(&signature);
    return MapSignAnswer(answer);
  });
}

int32_t Pkcs7Signature::write2File(std::string name) {
  return Guarded([&]() -> int32_t {
    if (name.empty())
      name = isDirectory ? platform::JoinPath(filename, kDirSigName) : filename + ".sig";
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
    if (sigFileName.empty()) sigFileName = filename + ".sig";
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
