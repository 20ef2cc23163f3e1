// The check of a signature file against the object's digest, list and file
// table, and the message that names what differs.
#include "signature_check.h"

#include <openssl/evp.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/big5_texts.h"
#include "content_record.h"
#include "digest_rows.h"
#include "file_digest.h"
#include "file_table.h"
#include "name_text.h"
#include "signature_file.h"
#include "signature_name.h"
#include "signature_object.h"
#include "signed_table.h"

namespace docseal {
namespace {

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

// Compares the signed file table with the rows of the object's digest,
// which follow fresh_list. False when they differ; changed receives the
// entries of fresh_list whose file is listed in both but whose length or
// SHA-256 differs, or, when fresh follows the signed list itself, whose
// file is not there.
bool SameRows(const std::string& signed_list, const FileTableView& table, const FreshRows& fresh,
              const std::string& fresh_list, std::vector<std::string>* changed) {
  const FileRows& rows = fresh.rows;
  if (rows.digest_only) {
    // A check of a walk: whether every row is there as signed, in order.
    unsigned char all[kRowDigestSize];
    unsigned int len = 0;
    return fresh_list == signed_list && rows.count() == table.count &&
           std::all_of(rows.present.begin(), rows.present.end(), [](bool p) { return p; }) &&
           EVP_Digest(table.rows, table.count * kRowSize, all, &len, EVP_sha256(), nullptr) == 1 &&
           memcmp(all, rows.all_rows, kRowDigestSize) == 0;
  }
  if (signed_list.empty() || fresh_list.empty()) {
    // A file's one row, or an empty directory's none.
    return table.count == rows.count() && (table.count == 0 || SameRow(rows, 0, table.rows));
  }
  if (fresh_list == signed_list) {
    // Most checks find every row as signed.
    if (rows.count() == table.count &&
        std::all_of(rows.present.begin(), rows.present.end(), [](bool p) { return p; }) &&
        (table.count == 0 || memcmp(rows.row(0), table.rows, table.count * kRowSize) == 0)) {
      return true;
    }
    const std::vector<std::string> entries = SplitEntries(fresh_list, ';');
    if (entries.size() != rows.count() || rows.count() != table.count) return false;
    bool same = true;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (SameRow(rows, i, table.rows + i * kRowSize)) continue;
      same = false;
      if (rows.present[i] || fresh.from_signature) changed->push_back(entries[i]);
    }
    return same;
  }
  const std::vector<std::string> entries = SplitEntries(fresh_list, ';');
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
  if (table != nullptr && !RowCountFits(table->count, CountEntries(view.list, ';'), view.digest)) {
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
  // The rows follow the list the object was given (a walk's is its
  // fileList, which names other files once a host changed it).
  const std::string& fresh_list =
      fresh != nullptr && fresh->from_signature ? fresh->list : s->fileList;
  const bool same_rows = table == nullptr || fresh == nullptr ||
                         (FollowsList(*fresh, fresh_list) &&
                          SameRows(view.list, *table, *fresh, fresh_list, &changed));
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

}  // namespace

int32_t VerifyWith(Pkcs7Signature* s, const TreeTrouble* trouble) {
  // Nothing was digested: there is nothing to compare the signature with.
  if (s->digest == nullptr || s->digestLength != kDigestSize) return DOCSEAL_ERR_PATH;
  if (s->sigFileName.empty()) s->sigFileName = SignatureBeside(s->filename);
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

int32_t VerifyTarget(Pkcs7Signature* s, const std::string& name) {
  return Guarded([&]() -> int32_t {
    TreeTrouble trouble;
    if (!SetTarget(s, name, &trouble)) return DOCSEAL_ERR_PATH;
    return VerifyWith(s, &trouble);
  });
}

}  // namespace docseal
