// The rows of each object's last digest, kept from the digest to the
// signing or check.
#include "digest_rows.h"

#include <openssl/evp.h>
#include <string.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "file_digest.h"
#include "signature_file.h"
#include "signed_table.h"

namespace docseal {
namespace {

// Every access to the map from RowsOf happens under this lock; EditRowsFor copies the shared_ptr
// while holding it, so the rows stay alive even if another thread then erases the entry.
std::mutex rows_lock;
std::unordered_map<const Pkcs7Signature*, std::shared_ptr<FreshRows>>& RowsOf() {
  // The map is allocated once and never freed, so DropRows still finds it while statics are being
  // destroyed.
  static auto* held = new std::unordered_map<const Pkcs7Signature*, std::shared_ptr<FreshRows>>();
  return *held;
}

// The SHA-256 of count rows in order.
bool DigestOfRows(const unsigned char* rows, size_t count, unsigned char out[kRowDigestSize]) {
  // With three rows this hashes 3 * kRowSize bytes; the result is false unless EVP reports exactly
  // kRowDigestSize bytes written.
  unsigned int len = 0;
  return EVP_Digest(rows, count * kRowSize, out, &len, EVP_sha256(), nullptr) == 1 &&
         len == kRowDigestSize;
}

}  // namespace

bool NoteList(FreshRows* rows, const std::string& list) {
  // The signature's list is kept whole because its entries name the rows; a walk's list is held by
  // the object as fileList, so only its size and digest are stored here.
  if (rows->from_signature) {
    rows->list = list;
    return true;
  }
  unsigned int len = 0;
  rows->list_size = list.size();
  return EVP_Digest(list.data(), list.size(), rows->list_digest, &len, EVP_sha256(), nullptr) ==
             1 &&
         len == kRowDigestSize;
}

bool FollowsList(const FreshRows& rows, const std::string& list) {
  // The size check comes first, so a list of a different length is rejected without hashing it.
  if (rows.from_signature) return rows.list == list;
  unsigned char digest[kRowDigestSize];
  unsigned int len = 0;
  return list.size() == rows.list_size &&
         EVP_Digest(list.data(), list.size(), digest, &len, EVP_sha256(), nullptr) == 1 &&
         len == kRowDigestSize && memcmp(digest, rows.list_digest, kRowDigestSize) == 0;
}

void DropRows(const Pkcs7Signature* s) noexcept {
  // Locking the mutex can throw std::system_error; it is swallowed here so that release paths stay
  // noexcept.
  try {
    KeepRows(s, nullptr);
  } catch (...) {
  }
}

void KeepRows(const Pkcs7Signature* s, std::shared_ptr<FreshRows> rows) {
  const std::lock_guard<std::mutex> hold(rows_lock);
  // A null rows means the object's entry is erased.
  if (rows == nullptr) {
    RowsOf().erase(s);
  } else {
    RowsOf()[s] = std::move(rows);
  }
}

// A read-only view that gets the same digest check as EditRowsFor.
std::shared_ptr<const FreshRows> RowsFor(const Pkcs7Signature* s) { return EditRowsFor(s); }

std::shared_ptr<FreshRows> EditRowsFor(const Pkcs7Signature* s) {
  std::shared_ptr<FreshRows> rows;
  {
    const std::lock_guard<std::mutex> hold(rows_lock);
    auto it = RowsOf().find(s);
    if (it != RowsOf().end()) rows = it->second;
  }
  // This check runs after the lock is released, on a private copy of the pointer: rows count only
  // while the object's current digest bytes equal the ones they were made with.
  if (rows == nullptr || s->digest == nullptr || s->digestLength != kDigestSize ||
      memcmp(rows->digest, s->digest, kDigestSize) != 0) {
    return nullptr;
  }
  return rows;
}

bool LendTable(FreshRows* rows, const std::function<void(unsigned char*)>& move) {
  FileRows& made = rows->rows;
  // On the first lend, all_rows is computed from the rows after the head room, before those bytes
  // are released; on a later lend, digest_only is already set and all_rows is current.
  if (rows->table == nullptr ||
      (!made.digest_only &&
       !DigestOfRows(made.rows.data() + kTableHeadRoom, made.count(), made.all_rows))) {
    return false;
  }
  made.digest_only = true;
  // table points inside made.rows, so the callee may overwrite those bytes; swapping with an empty
  // vector then frees the capacity as well, which clear would keep.
  move(const_cast<unsigned char*>(rows->table));
  std::vector<unsigned char>().swap(made.rows);
  rows->table = nullptr;
  rows->table_size = 0;
  rows->table_in_signature = true;
  return true;
}

bool TakeTableFrom(FreshRows* rows, const unsigned char* der, size_t size) {
  FileRows& made = rows->rows;
  FileTableView view;
  std::string why;
  unsigned char all[kRowDigestSize];
  // Only a table that was lent (digest_only) is accepted, and only when the DER's row count and
  // the SHA-256 of its rows match all_rows.
  if (!made.digest_only || !ParseFileTable(der, size, &view, &why) || view.count != made.count() ||
      !DigestOfRows(view.rows, view.count, all) ||
      memcmp(all, made.all_rows, kRowDigestSize) != 0) {
    return false;
  }
  // This rebuilds the layout of zeroed head room followed by the rows, so Table can write the DER
  // head in place just before them.
  made.rows.assign(kTableHeadRoom, 0);
  made.rows.insert(made.rows.end(), view.rows, view.rows + view.count * kRowSize);
  rows->table = made.Table(&rows->table_size);
  rows->table_in_signature = false;
  return true;
}

void TakeTableBack(Pkcs7Signature* s) {
  std::shared_ptr<FreshRows> rows = EditRowsFor(s);
  // Nothing to do unless the table is currently lent to the signature.
  if (rows == nullptr || !rows->table_in_signature) return;
  ParsedSignature p7(s->signature.data != nullptr ? newPKCS7(&s->signature) : nullptr);
  SignerList signers(p7 != nullptr ? PKCS7_get_signer_infos(p7.get()) : nullptr);
  FileTableView table;
  raw_data_st der{0, nullptr};
  // When the signature is not the one made from them (the host released
  // or replaced it), the rows stay without their table, which the next
  // signing reads again from the files (RereadTable).
  if (signers != nullptr && ViewFileTable(p7.get(), sk_PKCS7_SIGNER_INFOs_num(signers.get()),
                                          &table, nullptr, &der) == TableRead::kRead) {
    // The result is ignored: on false the rows stay lent and RereadTable restores them later.
    TakeTableFrom(rows.get(), der.data, static_cast<size_t>(der.length));
  }
}

bool RereadTable(const Pkcs7Signature* s, FreshRows* rows) {
  FileRows again;
  unsigned char sha1[kDigestSize];
  // The files are digested the same way the object was (a list or a single file), and the SHA-1
  // must equal the object's digest.
  const bool read = s->isDirectory ? DigestList(s->filename, s->fileList, sha1, nullptr, &again)
                                   : DigestFile(s->filename, sha1, &again);
  unsigned char all[kRowDigestSize];
  if (!read || s->digest == nullptr || s->digestLength != static_cast<int32_t>(kDigestSize) ||
      memcmp(sha1, s->digest, kDigestSize) != 0 || again.count() != rows->rows.count() ||
      !DigestOfRows(again.row(0), again.count(), all) ||
      memcmp(all, rows->rows.all_rows, kRowDigestSize) != 0) {
    return false;
  }
  // again.rows already starts with head room, so after the swap Table can write in place.
  rows->rows.rows.swap(again.rows);
  rows->table = rows->rows.Table(&rows->table_size);
  rows->table_in_signature = false;
  return true;
}

void ReleaseDigest(Pkcs7Signature* s) {
  // After this, RowsFor returns null for s until new rows are kept.
  DropRows(s);
  delete[] s->digest;
  s->digest = nullptr;
  s->digestLength = 0;
}

}  // namespace docseal
