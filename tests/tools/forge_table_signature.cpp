// Test helper: a signature of FILE, as this system's record (its SHA-1, an
// empty list, the signer text "signer"), whose file table holds ROWS rows
// (each the file's true row), made with a throw-away key.
// usage: forge_table_signature FILE SIG ROWS
#include <openssl/evp.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file_table.h"
#include "soft_signer.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char sha1[20], sha256[32];
  EVP_Digest(data.data(), data.size(), sha1, nullptr, EVP_sha1(), nullptr);
  EVP_Digest(data.data(), data.size(), sha256, nullptr, EVP_sha256(), nullptr);
  const std::string content =
      std::string(reinterpret_cast<char*>(sha1), 20) + std::string(4, '\0') + "signer";
  const size_t rows = static_cast<size_t>(atoi(argv[3]));
  std::vector<unsigned char> row_bytes(rows * docseal::kRowSize);
  for (size_t i = 0; i < rows; ++i) {
    docseal::PutRow(data.size(), sha256, row_bytes.data() + i * docseal::kRowSize);
  }
  const std::vector<unsigned char> table = docseal::EncodeFileTable(row_bytes.data(), rows);
  sigenv::ExtraAttribute extra;
  extra.oid = docseal::kFileTableOid;
  extra.value = table.data();
  extra.size = table.size();
  SoftSigner signer;
  std::vector<unsigned char> der;
  if (sigenv::MakeSignedData(reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                             "1234", &signer, &der, &extra) != SIGENV_OK) {
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
  return out ? 0 : 1;
}
