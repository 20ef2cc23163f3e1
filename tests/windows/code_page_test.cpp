// Under the ANSI code page 950 (Big5), run with a zh_TW.BIG5 locale under
// Wine: a double-byte character whose second byte is 0x5C ("\") is one
// character of a name, never a separator, in the walk, the file list, the
// reading of listed files and the verification; and the text searches
// never start a match on a second byte.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "Docseal.h"
#include "envelope.h"
#include "platform/files.h"
#include "platform/mbtext.h"
#include "soft_signer.h"
#include "test_util.h"

namespace {

using namespace docseal_test;

// "許" B3 5C and "功" A5 5C: Big5 characters whose second byte is "\".
const std::string kXu = "\xb3\x5c";
const std::string kGong = "\xa5\x5c";

class CodePage950 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(GetACP(), 950u) << "run under a zh_TW.BIG5 locale"; }
  void WriteSignature(const std::string& path, const std::string& record) {
    Bytes der;
    ASSERT_EQ(sigenv::MakeSignedData(reinterpret_cast<const unsigned char*>(record.data()),
                                     record.size(), "1234", &signer_, &der),
              SIGENV_OK);
    WriteFile(path, AsText(der));
  }
  SoftSigner signer_;
  TempDir tmp_;
  std::vector<char> out_ = std::vector<char>(8192, '#');
};

TEST_F(CodePage950, SecondBytesAreNeitherSeparatorsNorMatchStarts) {
  EXPECT_EQ(platform::CharLength(kGong.c_str(), 2), 2u);
  EXPECT_EQ(platform::LastSeparator("a\\" + kGong), 1u);
  EXPECT_EQ(platform::JoinPath("d\\" + kXu, "x"), "d\\" + kXu + "\\x");
  EXPECT_TRUE(platform::IsPlainName(kXu + kGong + ".txt"));
  EXPECT_FALSE(platform::IsPlainName("a\\b"));
  // 0xA4 0x56: the "V" is a second byte.
  EXPECT_EQ(platform::FindText("\xa4Valid</Status>", "Valid</Status>"), platform::kNotFound);
  EXPECT_EQ(platform::FindText("\xa4\xa4Valid</Status>", "Valid</Status>"), 2u);
}

TEST_F(CodePage950, TreeWithSuchNamesSignsAndVerifies) {
  const std::string root = tmp_ / kXu;
  MakeTree(root, {{kGong + ".txt", "gong"}, {"sub/" + kGong, "inner"}});
  Pkcs7Signature walked;
  ASSERT_TRUE(walked.setFilename(root));
  EXPECT_EQ(walked.fileList, "sub\\" + kGong + ";" + kGong + ".txt;");
  ASSERT_EQ(Bytes(walked.digest, walked.digest + 20), Sha1("innergong"));

  WriteSignature(root + "\\dir.sig", ContentRecord(Sha1("innergong"), walked.fileList, "signer"));
  EXPECT_EQ(VerifyDirLocal(out_.data(), (root + "\\dir.sig").c_str()), DOCSEAL_OK);
  EXPECT_EQ(std::string(out_.data()), "signer");
  WriteFile(root + "\\sub\\" + kGong, "changed");
  EXPECT_EQ(Verify(out_.data(), root.c_str(), ""), DOCSEAL_ERR_DIR_MISMATCH);

  const std::string file = root + "\\" + kGong + ".txt";
  WriteSignature(file + ".sig", ContentRecord(Sha1("gong"), "", "file signer"));
  EXPECT_EQ(Verify(out_.data(), file.c_str(), ""), DOCSEAL_OK);
  EXPECT_EQ(std::string(out_.data()), "file signer");
}

}  // namespace
