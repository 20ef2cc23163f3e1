// doclock encrypt and decrypt: data wrapped for a recipient with the card,
// and unwrapped.
#include <algorithm>
#include <memory>

#include "card_view.h"
#include "doclock_tool.h"

namespace doclock_tool {
namespace {

// The buffer the library writes its result into. It is not cleared first:
// the library writes every byte that is then written out, and clearing a
// buffer the size of the input would be one more pass over it.
using OutputBuffer = std::unique_ptr<unsigned char[]>;
OutputBuffer MakeOutputBuffer(int32_t size) {
  return OutputBuffer(new unsigned char[static_cast<size_t>(size)]);
}

// Once the card has taken the PIN, keys that contradict the certificates
// are warned about. Only a PIN the card has taken is presented again: a
// failure may have come before the library logged in, and a wrong PIN
// costs a try. The card's signing or decryption failing comes after the
// login (a refused PIN has codes of its own).
void WarnKeysContradict(int32_t code, const std::string& pin) {
  if (code == DOCLOCK_OK || code == EXCHPACK_ERR_SIGN || code == EXCHPACK_ERR_KEY_DECRYPT) {
    cli::WarnKeysContradict(kProg, pin);
  }
}

}  // namespace

int RunEncrypt(const cli::Args& args) {
  std::string cert_path = args.Value("--cert");
  if (cert_path.empty()) return Usage("encrypt: give the recipient's --cert");
  int status = 0;
  if (!Preflight(args, &status)) return status;
  std::string cert, data, error;
  if (!cli::ReadFile(cert_path, &cert, &error, cli::kMaxCertificateFile)) {
    return cli::Error(kProg, error);
  }
  // The structure holds the data, its padding, the recipient's key
  // transport and the signer's certificate and signature.
  size_t room = cert.size() * 2 + (64u << 10);
  if (!ReadInput(args, InputLimit(room), &data, &status)) return status;
  std::string pin;
  if (!cli::ReadPin(args, &pin, &error, kProg)) return cli::Error(kProg, error);
  // The library writes into the buffer that is then written out, so a
  // large input is held twice, not four times.
  int32_t out_size = static_cast<int32_t>(data.size() + room);
  const OutputBuffer out = MakeOutputBuffer(out_size);
  int32_t rc = Encrypt(pin.c_str(), reinterpret_cast<const unsigned char*>(cert.data()),
                       static_cast<int32_t>(cert.size()),
                       reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int32_t>(data.size()), out.get(), &out_size);
  WarnKeysContradict(rc, pin);
  cli::Wipe(&pin);
  if (rc != DOCLOCK_OK) return Report(args, rc);
  return WriteOutput(args, out.get(), out_size);
}

int RunDecrypt(const cli::Args& args) {
  int status = 0;
  if (!Preflight(args, &status)) return status;
  std::string p12, error;
  if (!ReadInput(args, InputLimit(0), &p12, &status)) return status;
  std::string pin;
  if (!cli::ReadPin(args, &pin, &error, kProg)) return cli::Error(kProg, error);
  // The data is never longer than the structure that carries it.
  int32_t out_size = static_cast<int32_t>(std::max<size_t>(p12.size(), 1));
  const OutputBuffer out = MakeOutputBuffer(out_size);
  int32_t rc =
      Decrypt(pin.c_str(), out.get(), &out_size, reinterpret_cast<const unsigned char*>(p12.data()),
              static_cast<int32_t>(p12.size()));
  WarnKeysContradict(rc, pin);
  cli::Wipe(&pin);
  if (rc != DOCLOCK_OK) return Report(args, rc);
  return WriteOutput(args, out.get(), out_size);
}

}  // namespace doclock_tool
