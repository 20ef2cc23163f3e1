// Feeds arbitrary bytes to the exchange structure's readers. The card
// library is not started, so an unwrap ends at the card at the latest.
//
// An input that starts with 0x30 (a SEQUENCE) is the whole structure, as it
// comes. Otherwise its first byte chooses what is done with the rest: the
// inner envelope, signed here with a key of the target's own, so that the
// signature holds and the envelope's reader (recipients, cipher, ciphertext
// in segments) is reached. Bit 0 of that byte chooses streamed BER
// (indefinite lengths, content in segments) over DER, bit 1 leaves out the
// signed attributes.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/ssl_ptr.h"
#include "exchpack_dll.h"

namespace {

struct Signer {
  SslPtr<EVP_PKEY> key;
  SslPtr<X509> cert;
};

// Made once and kept for the process: an EC key (fast to sign with) and its
// self-signed certificate.
const Signer& TheSigner() {
  static const Signer* const signer = [] {
    Signer* made = new Signer;
    made->key.reset(EVP_EC_gen("P-256"));
    made->cert.reset(X509_new());
    X509* cert = made->cert.get();
    if (made->key == nullptr || cert == nullptr) abort();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Fuzz Signer"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, made->key.get());
    if (X509_sign(cert, made->key.get(), EVP_sha256()) <= 0) abort();
    return made;
  }();
  return *signer;
}

// The SignedData over content (content embedded, type id-data), DER or
// streamed BER; empty when OpenSSL refuses.
std::vector<unsigned char> SignContent(const uint8_t* content, size_t n, bool streamed,
                                       bool attributes) {
  const Signer& s = TheSigner();
  SslPtr<BIO> in(BIO_new_mem_buf(content, static_cast<int>(n)));
  SslPtr<BIO> out(BIO_new(BIO_s_mem()));
  if (in == nullptr || out == nullptr) return {};
  unsigned int flags = CMS_BINARY | (attributes ? 0 : CMS_NOATTR) | (streamed ? CMS_STREAM : 0);
  SslPtr<CMS_ContentInfo> cms(CMS_sign(s.cert.get(), s.key.get(), nullptr, in.get(), flags));
  if (cms == nullptr) return {};
  const int written = streamed ? i2d_CMS_bio_stream(out.get(), cms.get(), in.get(), flags)
                               : i2d_CMS_bio(out.get(), cms.get());
  if (written <= 0) return {};
  const unsigned char* p = nullptr;
  const long len = BIO_get_mem_data(out.get(), &p);
  return len > 0 ? std::vector<unsigned char>(p, p + len) : std::vector<unsigned char>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const bool signed_here = data[0] != 0x30;
  std::vector<unsigned char> bytes;
  if (signed_here) {
    bytes = SignContent(data + 1, size - 1, (data[0] & 1) != 0, (data[0] & 2) == 0);
    if (bytes.empty()) return 0;
  } else {
    bytes.assign(data, data + size);
  }
  raw_data_st in{static_cast<int32_t>(bytes.size()), bytes.data()};
  unsigned char cert[1500];
  raw_data_st cert_out{sizeof cert, cert};
  const int32_t cert_rc = GetSignCertFromP12(&in, &cert_out);
  std::vector<unsigned char> plain(bytes.size() + 16);
  raw_data_st out{static_cast<int32_t>(plain.size()), plain.data()};
  const int32_t rc = P12toData_for_file_exchange(&out, &in, nullptr, 0, "123456");
  if (signed_here) {
    // The signature holds and carries its certificate: the signer's
    // certificate comes out, and the unwrap stops at the envelope or the card.
    if (cert_rc != EXCHPACK_OK) abort();
    if (rc == EXCHPACK_OK || rc == EXCHPACK_ERR_BAD_SIGNATURE) abort();
  }
  return 0;
}
