// docseal pin and card: the PIN check, the card's slots and its signing
// certificate.
#include <vorpin_dll.h>

#include <cstdio>
#include <vector>

#include "card_view.h"
#include "docseal_tool.h"

namespace docseal_tool {
namespace {

// The token's four text fields, each passed through cli::Utf8; ListSlots puts this object in every
// slot that holds a token, and RunCard puts it beside the certificate for the slot in use.
Json TokenJson(const cli::SlotView& slot) {
  return Json{{"label", cli::Utf8(slot.label)},
              {"manufacturer", cli::Utf8(slot.manufacturer)},
              {"model", cli::Utf8(slot.model)},
              {"serial", cli::Utf8(slot.serial)}};
}

// docseal card --list: every slot of the card's module and its token; the
// first slot holding a token is the one the libraries use.
int ListSlots(const cli::Args& args) {
  const cli::CardView view = cli::ReadCardView();
  // An unreadable card view fails with DOCSEAL_ERR_START before anything is printed, in both the
  // JSON and the text form.
  if (!view.read) return Fail(DOCSEAL_ERR_START);
  if (args.Has("--json")) {
    Json j = cli::JsonResult(DOCSEAL_OK, kCodes);
    j["slots"] = Json::array();
    for (size_t i = 0; i < view.slots.size(); ++i) {
      const cli::SlotView& slot = view.slots[i];
      // "used" is true only for the slot whose index equals view.first, so a negative view.first
      // marks no slot.
      j["slots"].push_back({{"slot", slot.id},
                            {"reader", cli::Utf8(slot.description)},
                            {"token", slot.has_token ? TokenJson(slot) : Json(nullptr)},
                            {"used", static_cast<int>(i) == view.first}});
    }
    return cli::PrintJson(kProg, j) ? 0 : cli::kToolError;
  }
  for (size_t i = 0; i < view.slots.size(); ++i) {
    const cli::SlotView& slot = view.slots[i];
    // The "token ..." temporary lives until the end of the full expression, so its c_str() stays
    // valid through the printf call.
    std::printf(
        "slot %lu (%s): %s%s\n", slot.id, cli::ForDisplay(slot.description).c_str(),
        slot.has_token ? ("token " + cli::ForDisplay(cli::TokenName(slot))).c_str() : "no token",
        static_cast<int>(i) == view.first ? ", the one used" : "");
  }
  // With no slots the loop prints nothing, so this line keeps the text answer from being empty;
  // the JSON form shows an empty array instead.
  if (view.slots.empty()) std::printf("the card's module has no slot\n");
  return 0;
}

}  // namespace

int RunPin(const cli::Args& args) {
  if (!args.positional().empty()) return Usage("pin: takes no argument");
  std::string pin, error;
  if (!cli::ReadPin(args, &pin, &error, kProg)) return cli::Error(kProg, error);
  int32_t rc = VerifyPIN(pin.c_str());
  // The PIN is wiped before the result is looked at, so the wipe runs on the failing path as well
  // as the succeeding one.
  cli::Wipe(&pin);
  if (rc != DOCSEAL_OK) return Fail(rc);
  std::printf("the PIN is correct\n");
  return 0;
}

// The certificate's DER length is asked for first, with a null buffer, only to size the buffers;
// vorpin_fini runs whether or not vorpin_init succeeded.
CardCertificate ReadCardCertificate() {
  int32_t der_len = 0;
  if (vorpin_init() == VORPIN_OK) vorpin_getcert_for_sign(nullptr, &der_len);
  vorpin_fini();
  // An unknown length falls back to 16384. For example, der_len 1200 gives room 1200 * 4 + 4096 =
  // 8896 bytes for the base64 and issuer buffers.
  size_t room = (der_len > 0 ? static_cast<size_t>(der_len) : 16384) * 4 + 4096;
  std::vector<char> b64(room), issuer(room), serial(128), subject(256), email(256), nb(128),
      na(128), tail(64);
  CardCertificate c;
  c.rc = GetSignCertificateFromICCard(b64.data(), issuer.data(), serial.data(), subject.data(),
                                      email.data(), nb.data(), na.data(), tail.data());
  // On failure only rc is set, and the string fields keep their defaults.
  if (c.rc != DOCSEAL_OK) return c;
  c.b64 = b64.data();
  c.issuer = issuer.data();
  c.serial = serial.data();
  c.subject = subject.data();
  c.email = email.data();
  c.not_before = nb.data();
  c.not_after = na.data();
  c.tail = tail.data();
  return c;
}

int RunCard(const cli::Args& args) {
  // This is set before any check, so it holds for every return below; --list clears it before
  // ListSlots prints its own answer.
  json_answer_due = args.Has("--json");
  if (!args.positional().empty()) return Usage("card: takes no argument");
  if (args.Has("--list") && (args.Has("--pem") || args.Has("--output")))
    return Usage("card: --list prints the slots, not the certificate");
  if (args.Has("--list")) {
    json_answer_due = false;
    return ListSlots(args);
  }
  if (args.Has("--output") && !args.Has("--pem")) return Usage("card: --output writes the --pem");
  if (args.Has("--json") && args.Has("--pem")) return Usage("card: --json or --pem, not both");
  // The card view is read before the certificate, both to warn about conflicts and to name the
  // token in use.
  const cli::CardView view = cli::ReadCardView();
  cli::WarnConflict(kProg, view);
  CardCertificate c = ReadCardCertificate();
  if (c.rc != DOCSEAL_OK) return Fail(c.rc);
  if (args.Has("--pem")) return PrintCertificate(args, c.b64) ? 0 : cli::kToolError;
  // The subject whole and the e-mail wherever the certificate holds it,
  // read with OpenSSL; beside them the library's own fields, which come
  // from fixed places (the subject cut at 80 characters, extensions 6
  // and 7).
  std::string der, subject, email;
  // If the base64 or the OpenSSL parse fails, the library's cut subject stands in, and email stays
  // empty.
  if (!cli::FromBase64(c.b64, &der) || !signer_check::SubjectAndEmail(der, &subject, &email)) {
    subject = c.subject;
  }
  const cli::SlotView* token =
      view.first >= 0 ? &view.slots[static_cast<size_t>(view.first)] : nullptr;
  if (args.Has("--json")) {
    Json j = cli::JsonResult(c.rc, kCodes);
    if (token != nullptr) j["token"] = TokenJson(*token);
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"subject", subject},          {"email", email},
        {"issuer", c.issuer},          {"serial", c.serial},
        {"notBefore", c.not_before},   {"notAfter", c.not_after},
        {"librarySubject", c.subject}, {"libraryEmail", c.email},
        {"extensionTail", c.tail},     {"certificate", c.b64}};
    // Every field, the library's ones included, goes through cli::Utf8 before it is put into the
    // JSON.
    for (const auto& f : fields) j[f.first] = cli::Utf8(f.second);
    if (!cli::PrintJson(kProg, j)) return cli::kToolError;
    return 0;
  }
  const auto row = [](const char* name, const std::string& value) {
    std::printf("%-14s %s\n", name, cli::ForDisplay(value).c_str());
  };
  if (token != nullptr) row("token:", cli::TokenName(*token));
  row("subject:", subject);
  row("email:", email);
  row("issuer:", c.issuer);
  row("serial:", c.serial);
  row("notBefore:", c.not_before);
  row("notAfter:", c.not_after);
  std::printf("fixed-slot fields of the card library (GetInfosFromICCard):\n");
  std::printf("  %-28s %s\n", "subject, cut at 80 chars:", cli::ForDisplay(c.subject).c_str());
  std::printf("  %-28s %s\n", "e-mail, from extension 6:", cli::ForDisplay(c.email).c_str());
  std::printf("  %-28s %s\n", "tail of extension 7:", cli::ForDisplay(c.tail).c_str());
  row("certificate:", c.b64);
  return 0;
}

}  // namespace docseal_tool
