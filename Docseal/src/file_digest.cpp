#include "file_digest.h"

#include <openssl/evp.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/ssl_ptr.h"
#include "name_text.h"
#include "piece_ring.h"
#include "platform/files.h"

namespace docseal {

namespace {

using MdCtx = SslPtr<EVP_MD_CTX>;

MdCtx Start(const EVP_MD* md) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (ctx == nullptr) throw std::bad_alloc();
  if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) ctx.reset();
  return ctx;
}

// Makes the rows: each file's length and SHA-256.
class RowMaker {
 public:
  explicit RowMaker(FileRows* rows)
      : rows_(rows),
        sha256_(Start(EVP_sha256())),
        all_rows_(rows->digest_only ? Start(EVP_sha256()) : MdCtx()) {}
  void Begin() {
    length_ = 0;
    if (ok_ && EVP_DigestInit_ex(sha256_.get(), EVP_sha256(), nullptr) != 1) ok_ = false;
  }
  void Update(const unsigned char* data, size_t size) {
    length_ += size;
    if (ok_ && EVP_DigestUpdate(sha256_.get(), data, size) != 1) ok_ = false;
  }
  void End(bool present) {
    unsigned char sha256[kRowDigestSize] = {};
    unsigned int len = 0;
    if (present && ok_ &&
        (EVP_DigestFinal_ex(sha256_.get(), sha256, &len) != 1 || len != kRowDigestSize)) {
      ok_ = false;
    }
    rows_->present.push_back(present);
    if (rows_->digest_only) {
      unsigned char row[kRowSize];
      PutRow(present ? length_ : 0, sha256, row);
      if (ok_ && EVP_DigestUpdate(all_rows_.get(), row, kRowSize) != 1) ok_ = false;
      return;
    }
    const size_t at = rows_->rows.size();
    rows_->rows.resize(at + kRowSize);
    PutRow(present ? length_ : 0, sha256, rows_->rows.data() + at);
  }
  // After the last row. False when a digest failed.
  bool Close() {
    unsigned int len = 0;
    if (ok_ && rows_->digest_only &&
        (EVP_DigestFinal_ex(all_rows_.get(), rows_->all_rows, &len) != 1 ||
         len != kRowDigestSize)) {
      ok_ = false;
    }
    return ok_;
  }

 private:
  FileRows* rows_;
  MdCtx sha256_;
  MdCtx all_rows_;  // digest_only: the SHA-256 of the rows in order
  uint64_t length_ = 0;
  bool ok_ = sha256_ != nullptr && (all_rows_ != nullptr || !rows_->digest_only);
};

// A RowMaker on a thread of its own, so that the SHA-256 of the rows runs on
// a second core beside the reading and the SHA-1. The reading thread copies
// each piece into one of a few slots and hands full slots over; memory stays
// at the slots whatever the files' sizes, and small files share a slot, so
// that a handover costs little per file.
class RowWorker {
 public:
  explicit RowWorker(FileRows* rows) : maker_(rows) {
    for (Slot& slot : slots_) {
      slot.bytes.reserve(kSlotSize);
      free_.push_back(&slot);
    }
    current_ = free_.back();
    free_.pop_back();
    thread_ = std::thread([this] { Run(); });
  }
  ~RowWorker() { Stop(); }
  RowWorker(const RowWorker&) = delete;
  RowWorker& operator=(const RowWorker&) = delete;

  void Begin() { current_->ops.push_back({Op::kBegin, false, 0, 0}); }
  void Update(const unsigned char* data, size_t size) {
    while (size > 0) {
      if (current_->bytes.size() == kSlotSize) Hand();
      const size_t take = std::min(size, kSlotSize - current_->bytes.size());
      current_->ops.push_back({Op::kData, false, current_->bytes.size(), take});
      current_->bytes.insert(current_->bytes.end(), data, data + take);
      data += take;
      size -= take;
    }
  }
  void End(bool present) {
    current_->ops.push_back({Op::kEnd, present, 0, 0});
    // A slot holds a bounded number of small files' rows too.
    if (current_->ops.size() >= kMaxOps) Hand();
  }
  // Waits for every row. False when a digest failed.
  bool Finish() {
    Hand();
    Stop();
    return maker_.Close();
  }

 private:
  static constexpr size_t kSlots = 4;
  static constexpr size_t kSlotSize = 256 * 1024;
  static constexpr size_t kMaxOps = 4096;
  struct Op {
    enum Kind { kBegin, kData, kEnd } kind;
    bool present;
    size_t offset, size;
  };
  struct Slot {
    std::vector<unsigned char> bytes;
    std::vector<Op> ops;
  };

  // Gives the current slot to the worker and takes a free one.
  void Hand() {
    if (current_->ops.empty()) return;
    std::unique_lock<std::mutex> hold(lock_);
    full_.push_back(current_);
    filled_.notify_one();
    emptied_.wait(hold, [this] { return !free_.empty(); });
    current_ = free_.back();
    free_.pop_back();
  }

  void Stop() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    filled_.notify_one();
    thread_.join();
  }

  void Run() {
    for (;;) {
      Slot* slot = nullptr;
      {
        std::unique_lock<std::mutex> hold(lock_);
        filled_.wait(hold, [this] { return !full_.empty() || stopping_; });
        if (full_.empty()) return;
        slot = full_.front();
        full_.pop_front();
      }
      for (const Op& op : slot->ops) {
        if (op.kind == Op::kBegin) {
          maker_.Begin();
        } else if (op.kind == Op::kData) {
          maker_.Update(slot->bytes.data() + op.offset, op.size);
        } else {
          maker_.End(op.present);
        }
      }
      slot->ops.clear();
      slot->bytes.clear();
      {
        const std::lock_guard<std::mutex> hold(lock_);
        free_.push_back(slot);
      }
      emptied_.notify_one();
    }
  }

  RowMaker maker_;  // used by the worker only, until it has stopped
  Slot slots_[kSlots];
  Slot* current_ = nullptr;
  std::mutex lock_;
  std::condition_variable filled_, emptied_;
  std::deque<Slot*> full_;
  std::vector<Slot*> free_;
  bool stopping_ = false;
  std::thread thread_;
};

// DigestFile with the row made on a second thread from the same pieces.
// False with ok unset when no thread could be started or the file cannot be
// read at offsets; the caller then digests on its own.
bool DigestFileOnTwoThreads(const std::string& path, unsigned char out[20], FileRows* rows,
                            bool* ok) {
  platform::FileReader file;
  const platform::ReadStatus opened = file.Open(path);
  if (opened == platform::ReadStatus::kOk && !file.ReadsAtOffsets()) return false;
  RowMaker maker(rows);
  if (opened != platform::ReadStatus::kOk) {
    maker.Begin();
    maker.End(false);
    *ok = false;
    return true;
  }
  PieceRing ring(&file);
  // The one row's room is taken here, so that the helper allocates nothing.
  rows->present.reserve(rows->present.size() + 1);
  rows->rows.reserve(rows->rows.size() + kRowSize);
  MdCtx sha1 = Start(EVP_sha1());
  bool sha1_ok = sha1 != nullptr;
  bool row_ok = false;
  std::thread helper;
  try {
    helper = std::thread([&] {
      maker.Begin();
      ring.Feed([&](const unsigned char* data, size_t size) { maker.Update(data, size); });
      maker.End(ring.status() == platform::ReadStatus::kOk);
      row_ok = maker.Close();
    });
  } catch (const std::system_error&) {
    return false;
  }
  ring.Feed([&](const unsigned char* data, size_t size) {
    if (sha1_ok && EVP_DigestUpdate(sha1.get(), data, size) != 1) sha1_ok = false;
  });
  helper.join();
  unsigned int len = 0;
  *ok = ring.status() == platform::ReadStatus::kOk && row_ok && sha1_ok &&
        EVP_DigestFinal_ex(sha1.get(), out, &len) == 1 && len == 20;
  return true;
}

}  // namespace

struct TreeDigest::State {
  MdCtx sha1 = Start(EVP_sha1());
  std::unique_ptr<RowMaker> rows;     // the rows on this thread, or
  std::unique_ptr<RowWorker> worker;  // on a thread of their own
  bool ok = sha1 != nullptr;
};

TreeDigest::TreeDigest(FileRows* rows) : state_(new State) {
  if (rows == nullptr) return;
  if (std::thread::hardware_concurrency() > 1) {
    try {
      state_->worker.reset(new RowWorker(rows));
      return;
    } catch (const std::system_error&) {
      // No thread to be had: the rows are made on this one.
    }
  }
  state_->rows.reset(new RowMaker(rows));
}

TreeDigest::~TreeDigest() = default;

void TreeDigest::Begin() {
  if (state_->worker != nullptr) state_->worker->Begin();
  if (state_->rows != nullptr) state_->rows->Begin();
}

void TreeDigest::Update(const unsigned char* data, size_t size) {
  State& st = *state_;
  if (!st.ok) return;
  if (EVP_DigestUpdate(st.sha1.get(), data, size) != 1) st.ok = false;
  if (st.worker != nullptr) st.worker->Update(data, size);
  if (st.rows != nullptr) st.rows->Update(data, size);
}

void TreeDigest::End(bool present) {
  if (state_->worker != nullptr) state_->worker->End(present);
  if (state_->rows != nullptr) state_->rows->End(present);
}

bool TreeDigest::Finish(unsigned char out[20]) {
  State& st = *state_;
  const bool rows_ok = st.worker != nullptr ? st.worker->Finish()
                       : st.rows != nullptr ? st.rows->Close()
                                            : true;
  unsigned int len = 0;
  return rows_ok && st.ok && EVP_DigestFinal_ex(st.sha1.get(), out, &len) == 1 && len == 20;
}

bool ListedNames(const std::string& entry, std::vector<std::string>* names) {
  if (entry.empty() || FindLastChar(entry, '\\') + 1 == entry.size()) return false;
  *names = SplitEntries(entry, '\\');
  return std::all_of(names->begin(), names->end(), platform::IsPlainName);
}

bool DigestFile(const std::string& path, unsigned char out[20], FileRows* rows) {
  bool ok = false;
  if (rows != nullptr && std::thread::hardware_concurrency() > 1 &&
      DigestFileOnTwoThreads(path, out, rows, &ok)) {
    return ok;
  }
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

TreeChanges CompareWithWalk(const std::string& base, const std::string& skip,
                            const std::string& signed_list, const FileTableView* table) {
  TreeChanges changes;
  const std::vector<std::string> entries = SplitEntries(signed_list, ';');
  std::unordered_map<std::string, size_t> signed_at;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].empty()) signed_at.emplace(entries[i], i);
  }
  const bool rows_fit = table != nullptr && table->count == entries.size();
  std::vector<bool> met(entries.size(), false);
  std::vector<std::string> own;
  const bool inside = platform::PlaceBelow(base, skip, &own);
  platform::BeneathReader reader(base);
  FileRows rows;
  std::vector<std::pair<size_t, std::vector<std::string>>> read;  // signed index, names
  // The directories the walk met, as a list writes them, with their names:
  // a missing entry is parted where it begins with one of them, byte for
  // byte, and only the rest by the characters of this locale.
  std::unordered_map<std::string, std::vector<std::string>> dirs;
  size_t longest_dir = 0;
  const auto note_dirs = [&](const std::vector<std::string>& parts, size_t depth) {
    std::string entry;
    for (size_t i = 0; i < depth; ++i) {
      if (i > 0) entry += '\\';
      entry += parts[i];
      if (dirs.find(entry) == dirs.end()) {
        dirs.emplace(entry, std::vector<std::string>(parts.begin(), parts.begin() + i + 1));
        longest_dir = std::max(longest_dir, entry.size());
      }
    }
  };
  {
    TreeDigest digest(rows_fit ? &rows : nullptr);
    const auto sink = [&](const unsigned char* data, size_t size) { digest.Update(data, size); };
    const auto visit = [&](const std::vector<std::string>& parts) {
      if (inside && parts == own) return true;
      note_dirs(parts, parts.size() - 1);
      const std::string entry = JoinNames(parts, '\\');
      auto it = signed_at.find(entry);
      if (it == signed_at.end()) {
        changes.added.push_back(parts);
        return true;
      }
      met[it->second] = true;
      if (!rows_fit) return true;
      digest.Begin();
      const platform::ReadStatus status = reader.Stream(parts, sink);
      digest.End(status == platform::ReadStatus::kOk);
      if (status == platform::ReadStatus::kOk) {
        read.emplace_back(it->second, parts);
      } else {
        read.emplace_back(entries.size(), parts);  // no row to compare
        changes.unreadable.push_back(parts);
      }
      return true;
    };
    platform::WalkFiles(base, visit, [&](const std::vector<std::string>& parts) {
      note_dirs(parts, parts.size());
      changes.unreadable.push_back(parts);
    });
    unsigned char sha1[20];
    if (rows_fit && !digest.Finish(sha1)) read.clear();
  }
  for (size_t k = 0; k < read.size() && k < rows.count(); ++k) {
    const size_t at = read[k].first;
    if (at < entries.size() && rows.present[k] &&
        memcmp(rows.row(k), table->rows + at * kRowSize, kRowSize) != 0) {
      changes.modified.push_back(read[k].second);
    }
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].empty() || met[i]) continue;
    const std::string& entry = entries[i];
    // The longest directory of the walk that the entry begins with (no
    // longer than the longest met, so that a hostile list costs no more).
    std::vector<std::string> parts;
    size_t rest = 0;
    for (size_t at = std::min(entry.size(), longest_dir + 1); at > 0; --at) {
      if (entry[at - 1] != '\\') continue;
      auto dir = dirs.find(entry.substr(0, at - 1));
      if (dir == dirs.end()) continue;
      parts = dir->second;
      rest = at;
      break;
    }
    for (const std::string& name : SplitEntries(entry.substr(rest), '\\')) parts.push_back(name);
    changes.missing.push_back(std::move(parts));
  }
  return changes;
}

}  // namespace docseal
