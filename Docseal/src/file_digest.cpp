#include "file_digest.h"

#include <openssl/evp.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>

#include "name_text.h"
#include "platform/files.h"

namespace docseal {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

MdCtx Start(const EVP_MD* md) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (ctx == nullptr) throw std::bad_alloc();
  if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) ctx.reset();
  return ctx;
}

}  // namespace

struct TreeDigest::State {
  MdCtx sha1 = Start(EVP_sha1());
  MdCtx sha256;
  FileRows* rows = nullptr;
  uint64_t length = 0;
  bool ok = sha1 != nullptr;
};

TreeDigest::TreeDigest(FileRows* rows) : state_(new State) {
  state_->rows = rows;
  if (rows != nullptr) {
    state_->sha256 = Start(EVP_sha256());
    if (state_->sha256 == nullptr) state_->ok = false;
  }
}

TreeDigest::~TreeDigest() = default;

void TreeDigest::Begin() {
  State& st = *state_;
  st.length = 0;
  if (st.rows != nullptr && st.ok &&
      EVP_DigestInit_ex(st.sha256.get(), EVP_sha256(), nullptr) != 1) {
    st.ok = false;
  }
}

void TreeDigest::Update(const unsigned char* data, size_t size) {
  State& st = *state_;
  if (!st.ok) return;
  st.length += size;
  if (EVP_DigestUpdate(st.sha1.get(), data, size) != 1 ||
      (st.rows != nullptr && EVP_DigestUpdate(st.sha256.get(), data, size) != 1)) {
    st.ok = false;
  }
}

void TreeDigest::End(bool present) {
  State& st = *state_;
  if (st.rows == nullptr) return;
  unsigned char sha256[kRowDigestSize] = {};
  unsigned int len = 0;
  if (present && st.ok &&
      (EVP_DigestFinal_ex(st.sha256.get(), sha256, &len) != 1 || len != kRowDigestSize)) {
    st.ok = false;
  }
  const size_t at = st.rows->rows.size();
  st.rows->rows.resize(at + kRowSize);
  PutRow(present ? st.length : 0, sha256, st.rows->rows.data() + at);
  st.rows->present.push_back(present);
}

bool TreeDigest::Finish(unsigned char out[20]) {
  unsigned int len = 0;
  return state_->ok && EVP_DigestFinal_ex(state_->sha1.get(), out, &len) == 1 && len == 20;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool ListedNames(const std::string& entry, std::vector<std::string>* names) {
  if (entry.empty() || FindLastChar(entry, '\\') + 1 == entry.size()) return false;
  *names = SplitEntries(entry, '\\');
  return std::all_of(names->begin(), names->end(), platform::IsPlainName);
}

bool DigestFile(const std::string& path, unsigned char out[20], FileRows* rows) {
  TreeDigest digest(rows);
  digest.Begin();
  const bool read = platform::StreamFile(path, [&](const unsigned char* data, size_t size) {
                      digest.Update(data, size);
                    }) == platform::ReadStatus::kOk;
  digest.End(read);
  return read && digest.Finish(out);
}

bool DigestList(const std::string& base, const std::string& list, unsigned char out[20],
                std::vector<std::string>* unreadable, FileRows* rows) {
  TreeDigest digest(rows);
  const auto sink = [&](const unsigned char* data, size_t size) { digest.Update(data, size); };
  platform::BeneathReader reader(base);
  std::vector<std::string> names;
  for (const std::string& entry : SplitEntries(list, ';')) {
    if (entry.empty()) {
      digest.End(false);
      continue;
    }
    digest.Begin();
    const platform::ReadStatus status =
        ListedNames(entry, &names) ? reader.Stream(names, sink) : platform::ReadStatus::kUnreadable;
    digest.End(status == platform::ReadStatus::kOk);
    if (status == platform::ReadStatus::kOk || status == platform::ReadStatus::kMissing) continue;
    if (unreadable == nullptr) return false;
    unreadable->push_back(entry);
  }
  return digest.Finish(out);
}

std::vector<std::string> ChangedEntries(const std::string& base, const std::string& list,
                                        const FileTableView& table) {
  std::vector<std::string> changed;
  FileRows rows;
  unsigned char sha1[20];
  std::vector<std::string> unreadable;
  DigestList(base, list, sha1, &unreadable, &rows);
  const std::vector<std::string> entries = SplitEntries(list, ';');
  if (entries.size() != rows.count() || rows.count() != table.count) return changed;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (rows.present[i] && memcmp(rows.row(i), table.rows + i * kRowSize, kRowSize) != 0) {
      changed.push_back(entries[i]);
    }
  }
  return changed;
}

}  // namespace docseal
