// docseal verify and verify-local: the library's check of the content,
// what changed, the file table, and the judgement of the signers.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "content_record.h"
#include "docseal_tool.h"
#include "file_digest.h"
#include "name_text.h"
#include "platform/files.h"
#include "signature_name.h"
#include "signed_table.h"

namespace docseal_tool {
namespace {

namespace fs = std::filesystem;

// The entries of a file list ("\"-joined components, each entry ended by
// ";") as names with "/", split as the library splits them: by character
// in the locale, so a double-byte name whose second byte is 0x5C stays whole.
std::vector<std::string> ListNames(const std::string& list) {
  std::vector<std::string> names;
  for (const std::string& entry : docseal::SplitEntries(list, ';')) {
    if (!entry.empty()) names.push_back(docseal::ReplaceChar(entry, '\\', '/'));
  }
  return names;
}

// Names of from that to lacks (byte for byte, in from's order).
std::vector<std::string> NotIn(const std::vector<std::string>& from,
                               const std::vector<std::string>& to) {
  std::vector<std::string> sorted = to, out;
  std::sort(sorted.begin(), sorted.end());
  for (const auto& n : from) {
    if (!std::binary_search(sorted.begin(), sorted.end(), n)) out.push_back(n);
  }
  return out;
}

// The result of one check of a signature file.
struct Check {
  int32_t rc = DOCSEAL_ERR_PATH;  // the library's answer on integrity
  std::string text;               // the signer text, or the mismatch message
  std::vector<std::string> added, missing, unreadable, modified;
  bool legacy = false;        // the signature has no file table
  std::string table_problem;  // what is wrong with a file table the library refused to match
  signer_check::Facts facts;
  bool trust_checked = false;
  int32_t validation = DOCSEAL_OK;  // the XKMS answer, with --validate
  std::string validate_url;
};

// What the command line says about judging the signer.
struct TrustOptions {
  bool check = true;
  std::vector<std::string> ca_files;
  std::string validate_url;
};

bool ReadTrustOptions(const cli::Args& args, TrustOptions* t, int* status) {
  t->check = !args.Has("--no-trust-check");
  t->ca_files = args.Values("--ca");
  t->validate_url = args.Value("--validate");
  if (!t->check && (!t->ca_files.empty() || !t->validate_url.empty())) {
    *status = Usage("--no-trust-check judges no signer: it takes neither --ca nor --validate");
    return false;
  }
  return true;
}

// Judges the signers of an intact signature: their chains, then the
// validation service. Returns false with *status on a tool failure.
bool JudgeSigners(const std::string& der, const TrustOptions& t, Check* c, int* status) {
  if (!t.check) return true;
  std::string error;
  if (!signer_check::CheckTrust(der, t.ca_files, &c->facts, &error)) {
    *status = cli::Error(kProg, error);
    return false;
  }
  c->trust_checked = true;
  if (t.validate_url.empty() || !signer_check::AllTrusted(c->facts)) return true;
  c->validate_url = t.validate_url;
  for (const auto& s : c->facts.signers) {
    c->validation = VerifyCertificate(t.validate_url.c_str(), cli::Base64(s.cert_der).c_str());
    if (c->validation != DOCSEAL_OK) break;
  }
  return true;
}

int Report(const cli::Args& args, const Check& c) {
  json_answer_due = false;  // the answer below carries the code
  const bool intact = c.rc == DOCSEAL_OK;
  const bool trusted = !c.trust_checked || signer_check::AllTrusted(c.facts);
  const bool valid = intact && trusted && c.validation == DOCSEAL_OK;
  int status = 0;
  if (!intact) {
    status = static_cast<int>(static_cast<uint32_t>(c.rc) & 0xffu);
  } else if (!trusted) {
    status = kUntrusted;
  } else if (c.validation != DOCSEAL_OK) {
    status = static_cast<int>(c.validation);
  }
  if (args.Has("--json")) {
    Json j = cli::JsonResult(c.rc, kCodes);
    j["status"] = status;
    j["valid"] = valid;
    j["intact"] = intact;
    j["trust"] = !c.trust_checked ? "not checked" : trusted ? "trusted" : "untrusted";
    if (c.validation != DOCSEAL_OK) {
      j["validation"] = cli::JsonResult(c.validation, kCodes);
    }
    j["timestamp"] = c.facts.timestamp;
    j["text"] = cli::Utf8(c.text);
    if (!intact && !c.text.empty()) j["reason"] = cli::English(c.text);
    if (intact) j["signers"] = SignersJson(c.facts, c.trust_checked);
    if (!c.facts.timestamp) j["legacy"] = c.legacy;
    if (c.rc == DOCSEAL_ERR_DIR_MISMATCH || c.rc == DOCSEAL_ERR_FILE_MISMATCH || !c.added.empty() ||
        !c.missing.empty()) {
      Json added = Json::array(), missing = Json::array(), modified = Json::array();
      for (const auto& n : c.added) added.push_back(cli::NameUtf8(n));
      for (const auto& n : c.missing) missing.push_back(cli::NameUtf8(n));
      for (const auto& n : c.modified) modified.push_back(cli::NameUtf8(n));
      j["added"] = added;
      j["missing"] = missing;
      j["modified"] = modified;
      if (!c.unreadable.empty()) {
        Json unreadable = Json::array();
        for (const auto& n : c.unreadable) unreadable.push_back(cli::NameUtf8(n));
        j["unreadable"] = unreadable;
      }
    }
    if (!c.table_problem.empty()) j["table_problem"] = c.table_problem;
    if (!cli::PrintJson(kProg, j)) return cli::kToolError;
  } else if (intact) {
    const std::string what =
        c.facts.timestamp ? "a time-stamp signature" : "signed by " + Quote(c.text);
    const char* verdict = !c.trust_checked             ? "intact (the signer was not checked)"
                          : !trusted                   ? "intact but NOT TRUSTED"
                          : c.validation != DOCSEAL_OK ? "intact but NOT VALID"
                                                       : "valid";
    std::printf("%s: %s\n", verdict, what.c_str());
    for (const auto& s : c.facts.signers) {
      std::printf("%s", SignerLines(s).c_str());
      if (c.trust_checked && !s.trusted)
        std::printf("  not trusted:  %s\n", cli::ForDisplay(s.trust_error).c_str());
    }
  } else if (!c.text.empty()) {
    std::printf("%s: %s\n", c.rc == DOCSEAL_ERR_SIGNATURE ? "signer" : "mismatch",
                cli::ForDisplay(c.text).c_str());
    for (const auto& n : c.added) std::printf("added:   %s\n", cli::ForDisplay(n).c_str());
    for (const auto& n : c.missing) std::printf("missing: %s\n", cli::ForDisplay(n).c_str());
    for (const auto& n : c.modified) std::printf("modified: %s\n", cli::ForDisplay(n).c_str());
    for (const auto& n : c.unreadable)
      std::printf("cannot be read: %s\n", cli::ForDisplay(n).c_str());
    if (!c.table_problem.empty()) std::printf("file table: %s\n", c.table_problem.c_str());
  }
  if (!args.Has("--json") && c.legacy && !c.facts.timestamp &&
      (intact || c.rc == DOCSEAL_ERR_DIR_MISMATCH || c.rc == DOCSEAL_ERR_FILE_MISMATCH)) {
    std::printf(
        "legacy signature: the files are protected only as one SHA-1 stream (no file table: "
        "bytes moved from one file to the next do not show)\n");
  }
  if (!intact) return Fail(c.rc);
  if (!trusted) {
    std::fprintf(stderr,
                 "%s: %d UNTRUSTED: the signature is intact, but its signer is not trusted\n",
                 kProg, kUntrusted);
    return kUntrusted;
  }
  if (c.validation != DOCSEAL_OK) return FailValidation(c.validation, c.validate_url);
  return 0;
}

// Checks a time-stamp signature: its signatures over the fixed content.
int CheckTimestamp(const cli::Args& args, const std::string& der, const TrustOptions& t, Check* c) {
  c->rc = signer_check::SignaturesVerify(der) ? DOCSEAL_OK : DOCSEAL_ERR_SIGNATURE;
  c->text = TimestampText(c->facts);
  int status = 0;
  if (c->rc == DOCSEAL_OK && !JudgeSigners(der, t, c, &status)) return status;
  return Report(args, *c);
}

// The path a signature file names, when none is given: the directory
// holding a "dir.sig", else the file or directory X of an "X.sig" (when
// it exists). Empty when it is unknown.
std::string SignedPathOf(const std::string& sig) {
  const std::string target = docseal::TargetNamedBy(sig);
  if (target.empty()) return "";
  return docseal::IsDirectorySignature(sig) || Exists(target) ? target : "";
}

// True when a signed content is a file's: it lists no files and its digest
// is not that of nothing (a directory signed while empty has that one).
bool SignsAFile(const std::string& content) {
  docseal::ContentView view;
  return docseal::ParseContent(reinterpret_cast<const unsigned char*>(content.data()),
                               content.size(), &view) &&
         view.list_length == 0 && !docseal::IsDigestOfNothing(view.digest);
}

// The list a signature signs, from its content as read.
std::string SignedList(const signer_check::Facts& facts) {
  docseal::ContentView view;
  const auto* data = reinterpret_cast<const unsigned char*>(facts.content.data());
  return docseal::ParseContent(data, facts.content.size(), &view) && view.list_length > 0
             ? view.list
             : std::string();
}

// Adds the names that differ between the signed list and the fresh one.
void ListDifferences(const std::string& signed_list, const std::string& fresh_list, Check* c) {
  const auto signed_names = ListNames(signed_list);
  const auto fresh_names = ListNames(fresh_list);
  c->added = NotIn(fresh_names, signed_names);
  c->missing = NotIn(signed_names, fresh_names);
}

// The signature's file table, read as the library reads it (the view
// points into p7).
struct Table {
  std::unique_ptr<pkcs7_st, void (*)(pkcs7_st*)> p7{nullptr, freePKCS7};
  docseal::TableRead read = docseal::TableRead::kNone;
  docseal::FileTableView view;
  std::string why;
};

Table ReadTable(const std::string& der) {
  Table t;
  // newPKCS7 only reads the bytes.
  raw_data_st record{static_cast<int32_t>(der.size()),
                     reinterpret_cast<unsigned char*>(const_cast<char*>(der.data()))};
  t.p7.reset(newPKCS7(&record));
  if (t.p7 == nullptr) return t;
  std::unique_ptr<stack_st, void (*)(stack_st*)> signers(PKCS7_get_signer_infos(t.p7.get()),
                                                         [](stack_st* st) { StackFree(st); });
  const int n = signers != nullptr ? sk_PKCS7_SIGNER_INFOs_num(signers.get()) : 0;
  t.read = docseal::ViewFileTable(t.p7.get(), n, &t.view, &t.why);
  return t;
}

// What the file table adds to a check of path: whether there is one, why
// the library refused it (10), and which files changed (7, 8). Returns
// false with *status when the table is what made the signature refused.
bool CheckTable(const std::string& der, const std::string& sig, const std::string& base,
                const std::string& signed_list, bool is_file, Check* c, int* status) {
  const Table t = ReadTable(der);
  c->legacy = t.read == docseal::TableRead::kNone;
  if (c->rc == DOCSEAL_ERR_NOT_PKCS7 && t.read == docseal::TableRead::kMalformed) {
    *status = FailWith(c->rc, Quote(sig) + " holds a malformed file table: " + t.why);
    return false;
  }
  const bool rowless = t.read == docseal::TableRead::kRead && t.view.count == 0;
  if (c->rc == DOCSEAL_ERR_FILE_MISMATCH && is_file && rowless) {
    // The form of an empty directory's table: the file may be as signed,
    // but nothing protects it.
    c->table_problem =
        "it has no row, and a file's signature has one: the file cannot be checked against it";
  } else if (c->rc == DOCSEAL_ERR_FILE_MISMATCH && is_file) {
    c->modified.push_back(base);  // a file's signature covers that one file
  }
  if (t.read != docseal::TableRead::kRead) return true;
  const size_t entries = docseal::SplitEntries(signed_list, ';').size();
  docseal::ContentView content;
  const bool parsed =
      docseal::ParseContent(reinterpret_cast<const unsigned char*>(c->facts.content.data()),
                            c->facts.content.size(), &content);
  if (c->rc == DOCSEAL_ERR_NOT_PKCS7 && parsed &&
      !docseal::RowCountFits(t.view.count, entries, content.digest)) {
    const std::string rows = std::to_string(t.view.count) + (t.view.count == 1 ? " row" : " rows");
    *status = FailWith(
        c->rc, Quote(sig) + " holds a malformed file table: it has " + rows +
                   (entries == 0 ? ", and a file's signature has one (an empty directory's none)"
                                 : " for " + std::to_string(entries) + " listed files"));
    return false;
  }
  if (c->rc == DOCSEAL_ERR_DIR_MISMATCH && !is_file) {
    c->modified = ListNames([&] {
      std::string list;
      for (const auto& e : docseal::ChangedEntries(base, signed_list, t.view)) list += e + ";";
      return list;
    }());
  }
  return true;
}

// A path's components as the tool shows names.
std::string ShownName(const std::vector<std::string>& parts) {
  return docseal::JoinNames(parts, '/');
}

// Names the files behind a mismatch the library found (7, 8) from the
// signed list and file table, compared with a walk of path byte for byte.
void ExplainFromSigned(const std::string& der, const std::string& sig, const std::string& path,
                       Check* c) {
  const Table t = ReadTable(der);
  c->legacy = t.read == docseal::TableRead::kNone;
  if (!IsDirectory(path)) {
    if (c->rc == DOCSEAL_ERR_FILE_MISMATCH) c->modified.push_back(path);
    return;
  }
  const docseal::TreeChanges changes = docseal::CompareWithWalk(
      path, sig, SignedList(c->facts), t.read == docseal::TableRead::kRead ? &t.view : nullptr);
  for (const auto& parts : changes.added) c->added.push_back(ShownName(parts));
  for (const auto& parts : changes.modified) c->modified.push_back(ShownName(parts));
  for (const auto& parts : changes.unreadable) c->unreadable.push_back(ShownName(parts));
  for (const auto& parts : changes.missing) c->missing.push_back(ShownName(parts));
}

// The library's Verify of path against sig; text gets its text. The buffer
// holds any answer: the signature's size, and every name below path with
// room for its separators.
int32_t LibraryVerify(const std::string& path, const std::string& sig, size_t sig_size,
                      std::string* text) {
  size_t room = sig_size + 64;
  platform::WalkFiles(
      path,
      [&](const std::vector<std::string>& components) {
        room += platform::JoinPath(path, components).size() + 2;
        return true;
      },
      [](const std::vector<std::string>&) {});
  std::vector<char> out(room, '\0');
  const int32_t rc = Verify(out.data(), path.c_str(), sig.c_str());
  *text = out.data();
  return rc;
}

}  // namespace

int RunVerify(const cli::Args& args) {
  json_answer_due = args.Has("--json");
  const auto& pos = args.positional();
  if (pos.size() > 1) return Usage("verify: one path at a time");
  std::string path = pos.empty() ? "" : TrimSlashes(pos[0]);
  std::string sig = args.Value("--signature");
  if (path.empty() && sig.empty()) return Usage("verify: give a path, a --signature, or both");
  TrustOptions trust;
  int status = 0;
  if (!ReadTrustOptions(args, &trust, &status)) return status;
  if (!path.empty() && !Exists(path)) return FailWith(DOCSEAL_ERR_PATH, PathProblem(path).text);
  if (sig.empty()) sig = docseal::SignatureNameFor(path, IsDirectory(path));
  std::string der;
  if (!ReadSignatureFile(sig, &der, &status)) return status;
  Check c;
  std::string error;
  if (!signer_check::Read(der, &c.facts, &error)) {
    return FailWith(DOCSEAL_ERR_NOT_PKCS7, Quote(sig) + " is " + error);
  }
  if (c.facts.timestamp) {
    if (!path.empty()) {
      return Usage("verify: " + Quote(sig) + " is a time-stamp signature, which signs no path");
    }
    return CheckTimestamp(args, der, trust, &c);
  }
  if (path.empty()) {
    path = SignedPathOf(sig);
    if (path.empty()) {
      return Usage("verify: the path that " + Quote(sig) + " signs is unknown: give PATH");
    }
  }
  if (IsDirectory(path) && SignsAFile(c.facts.content)) {
    return Usage("verify: " + Quote(sig) + " is a file's signature, and " + Quote(path) +
                 " is a directory: give the file as PATH");
  }
  // Dropped once checked: it holds the signature and the fresh rows.
  auto s = std::make_unique<Pkcs7Signature>();
  s->setSigFileName(sig);
  bool digested = false;
  cli::WithProgress(
      "digesting", [&] { return cli::MeasureTree(path).bytes; },
      [&] {
        digested = s->setFilename(path);
        return 0;
      });
  // The walk for signing refuses names this locale cannot write into a
  // list; a tree signed in another locale may hold such names, and the
  // library's Verify, which compares the signed list byte for byte, is then
  // the judge.
  int32_t library_rc = DOCSEAL_OK;
  std::string library_text;
  if (!digested) library_rc = LibraryVerify(path, sig, der.size(), &library_text);
  if (!digested && library_rc == DOCSEAL_OK) {
    c.rc = DOCSEAL_OK;
    c.text = library_text;
    if (!CheckTable(der, sig, path, SignedList(c.facts), !IsDirectory(path), &c, &status)) {
      return status;
    }
    if (!JudgeSigners(der, trust, &c, &status)) return status;
    return Report(args, c);
  }
  if (!digested) {
    // Signing refuses a tree that holds a file that cannot be read, a
    // directory that cannot be listed or a name a file list cannot hold; a
    // signed tree that holds one now has changed since it was signed. That
    // is a mismatch (8), as the library's Verify answers, once the signature
    // itself holds; 3 stays for a path that cannot be read at all.
    const PathTrouble trouble = PathProblem(path);
    if ((library_rc == DOCSEAL_ERR_DIR_MISMATCH || library_rc == DOCSEAL_ERR_FILE_MISMATCH) &&
        (trouble.within.empty() || trouble.bad_name)) {
      // The library decided over names this locale cannot write into a
      // list (they may be the signing locale's characters): the names come
      // from what was signed, compared with the tree byte for byte.
      c.rc = library_rc;
      c.text = library_text;
      ExplainFromSigned(der, sig, path, &c);
      return Report(args, c);
    }
    if (trouble.within.empty() && library_rc != DOCSEAL_ERR_PATH) {
      // Nothing here the walk refuses: the library's answer stands.
      c.rc = library_rc;
      c.text = library_text;
      return Report(args, c);
    }
    if (trouble.within.empty()) return FailWith(DOCSEAL_ERR_PATH, trouble.text);
    if (!signer_check::SignaturesVerify(der)) {
      c.rc = DOCSEAL_ERR_SIGNATURE;
      return Report(args, c);
    }
    c.rc = DOCSEAL_ERR_DIR_MISMATCH;
    c.text = "the directory changed since it was signed: " + trouble.text;
    (trouble.bad_name ? c.added : c.unreadable).push_back(trouble.within);
    return Report(args, c);
  }
  // The library reads the signature file itself and keeps its bytes: the
  // tool's copy is dropped meanwhile and taken back from the library's, so
  // that the table and the signers are judged in the bytes it checked. The
  // signed content too is read again from them once the object is gone.
  std::string().swap(der);
  std::string().swap(c.facts.content);
  c.rc = s->verify();
  c.text = s->getSignInfo();
  if (s->signature.data != nullptr && s->signature.length > 0) {
    der.assign(reinterpret_cast<const char*>(s->signature.data),
               static_cast<size_t>(s->signature.length));
  }
  const std::string fresh_list = std::move(s->fileList);
  const bool is_file = !s->isDirectory;
  s.reset();
  if (der.empty() && !ReadSignatureFile(sig, &der, &status)) return status;
  {
    signer_check::Facts again;
    std::string unread;
    if (signer_check::Read(der, &again, &unread)) c.facts.content.swap(again.content);
  }
  const std::string signed_list = SignedList(c.facts);
  if (c.rc == DOCSEAL_ERR_DIR_MISMATCH) ListDifferences(signed_list, fresh_list, &c);
  if (!CheckTable(der, sig, path, signed_list, is_file, &c, &status)) return status;
  if (c.rc == DOCSEAL_OK && !JudgeSigners(der, trust, &c, &status)) return status;
  return Report(args, c);
}

int RunVerifyLocal(const cli::Args& args) {
  json_answer_due = args.Has("--json");
  const auto& pos = args.positional();
  if (pos.size() != 1) return Usage("verify-local: give the signature file");
  TrustOptions trust;
  int status = 0;
  if (!ReadTrustOptions(args, &trust, &status)) return status;
  std::string der;
  if (!ReadSignatureFile(pos[0], &der, &status)) return status;
  Check c;
  std::string error;
  if (!signer_check::Read(der, &c.facts, &error)) {
    return FailWith(DOCSEAL_ERR_NOT_PKCS7, Quote(pos[0]) + " is " + error);
  }
  // Neither kind lists files: the directory's check would hold nothing to
  // compare and report a content mismatch for an intact signature.
  if (c.facts.timestamp || SignsAFile(c.facts.content)) {
    return Usage("verify-local: " + Quote(pos[0]) + " is " +
                 (c.facts.timestamp ? "a time-stamp signature" : "a file's signature") +
                 ", which lists no files: check it with docseal verify --signature");
  }
  auto s = std::make_unique<Pkcs7Signature>();
  s->setSigFileName(pos[0]);
  std::string dir = fs::path(pos[0]).parent_path().string();
  cli::WithProgress(
      "digesting", [&] { return cli::MeasureTree(dir.empty() ? "." : dir).bytes; },
      [&] { return s->hashDirLocal(); });
  c.rc = s->verify();
  c.text = s->getSignInfo();
  s.reset();  // it holds the signature and the rows
  if (!CheckTable(der, pos[0], dir.empty() ? "." : dir, SignedList(c.facts), false, &c, &status)) {
    return status;
  }
  if (c.rc == DOCSEAL_OK && !JudgeSigners(der, trust, &c, &status)) return status;
  return Report(args, c);
}

}  // namespace docseal_tool
