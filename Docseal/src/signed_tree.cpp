// The target of a signature: the file or directory, its walk into a file
// list and its digest.
#include "signed_tree.h"

#include <string.h>

#include <memory>
#include <unordered_set>

#include "digest_rows.h"
#include "file_digest.h"
#include "name_text.h"
#include "platform/files.h"

namespace docseal {
namespace {

// The part of a path after its last separator.
std::string BaseName(const std::string& path) {
  size_t slash = platform::LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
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

// A path below the walked directory as a list writes it.
std::string ListEntry(const std::vector<std::string>& parts) { return JoinNames(parts, '\\'); }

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

}  // namespace

std::string DirectoryOf(const std::string& path) {
  size_t slash = platform::LastSeparator(path);
  if (slash == std::string::npos) return path.empty() ? std::string() : std::string(".");
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::vector<std::string> EntriesOutside(const std::string& list) {
  std::vector<std::string> outside;
  std::vector<std::string> names;
  for (const std::string& entry : SplitEntries(list, ';')) {
    if (!entry.empty() && !ListedNames(entry, &names)) outside.push_back(entry);
  }
  return outside;
}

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
    if (s->sigFileName.empty()) s->sigFileName = SignatureNameFor(s->filename, true);
    TreeDigest digest(&fresh->rows);
    if (!WalkAndDigest(s, trouble, &digest) || !digest.Finish(out.get())) return false;
  } else if (!DigestFile(s->filename, out.get(), &fresh->rows)) {
    return false;
  }
  memcpy(fresh->digest, out.get(), kDigestSize);
  if (!NoteList(fresh.get(), s->fileList)) return false;
  if (!fresh->rows.digest_only) {
    // Kept to the end of the signing or check, where it grew: a copy of
    // the exact size would hold the rows twice for a moment, while the
    // room the vector grew beyond them is never touched.
    fresh->table = fresh->rows.Table(&fresh->table_size);
  }
  s->digest = out.release();
  s->digestLength = kDigestSize;
  KeepRows(s, std::move(fresh));
  return true;
}

}  // namespace docseal
