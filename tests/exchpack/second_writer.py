#!/usr/bin/env python3
"""Makes an exchange structure with a CMS writer of its own, Python's
cryptography package (its PKCS#7 builders encode in Rust, not with the
OpenSSL CMS code): the data enveloped for the recipient certificate, the
envelope signed with the signer's key.

usage: second_writer.py RECIPIENT_PEM SIGNER_PEM KEY_PEM aes128|aes256 attrs|noattrs IN OUT
Exits 3 when the package lacks the builders, 0 on success."""
import sys

try:
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.ciphers import algorithms
    from cryptography.hazmat.primitives.serialization import pkcs7

    pkcs7.PKCS7EnvelopeBuilder  # noqa: B018 (present from version 45 on)
except (ImportError, AttributeError):
    sys.exit(3)

recipient_pem, signer_pem, key_pem, cipher, attrs, in_path, out_path = sys.argv[1:8]


def load(path):
    with open(path, "rb") as f:
        return f.read()


recipient = x509.load_pem_x509_certificate(load(recipient_pem))
envelope = (
    pkcs7.PKCS7EnvelopeBuilder()
    .set_data(load(in_path))
    .add_recipient(recipient)
    .set_content_encryption_algorithm(algorithms.AES128 if cipher == "aes128" else algorithms.AES256)
    .encrypt(serialization.Encoding.DER, [pkcs7.PKCS7Options.Binary])
)
options = [pkcs7.PKCS7Options.Binary]
if attrs == "noattrs":
    options.append(pkcs7.PKCS7Options.NoAttributes)
signed = (
    pkcs7.PKCS7SignatureBuilder()
    .set_data(envelope)
    .add_signer(
        x509.load_pem_x509_certificate(load(signer_pem)),
        serialization.load_pem_private_key(load(key_pem), None),
        hashes.SHA256(),
    )
    .sign(serialization.Encoding.DER, options)
)
with open(out_path, "wb") as f:
    f.write(signed)
