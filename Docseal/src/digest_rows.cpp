// The rows of each object's last digest, kept from the digest to the
// signing or check.
#include "digest_rows.h"

#include <string.h>

#include <mutex>
#include <unordered_map>

namespace docseal {
namespace {

std::mutex rows_lock;
std::unordered_map<const Pkcs7Signature*, std::shared_ptr<const FreshRows>>& RowsOf() {
  static auto* held =
      new std::unordered_map<const Pkcs7Signature*, std::shared_ptr<const FreshRows>>();
  return *held;
}

void DropRows(const Pkcs7Signature* s) noexcept {
  try {
    KeepRows(s, nullptr);
  } catch (...) {
  }
}

}  // namespace

void KeepRows(const Pkcs7Signature* s, std::shared_ptr<const FreshRows> rows) {
  const std::lock_guard<std::mutex> hold(rows_lock);
  if (rows == nullptr) {
    RowsOf().erase(s);
  } else {
    RowsOf()[s] = std::move(rows);
  }
}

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

void ReleaseDigest(Pkcs7Signature* s) {
  DropRows(s);
  delete[] s->digest;
  s->digest = nullptr;
  s->digestLength = 0;
}

}  // namespace docseal
