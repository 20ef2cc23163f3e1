// Hostile entries of a signed file list on Windows: an entry that would lead
// out of the signed directory (a parent, a drive, a share, a root, a
// stream) is never read, so the digest of the list is never that of the
// file outside.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "Docseal.h"
#include "test_util.h"

namespace {

using namespace docseal_test;

class Traversal : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTree(tmp_ / "tree", {{"inside.txt", "inside"}});
    WriteFile(tmp_ / "secret.txt", "secret");
    ASSERT_TRUE(signature_.setFilename(tmp_ / "tree"));
  }
  // Whether digesting the list read the file outside.
  bool ReadsSecret(const std::string& list) {
    std::unique_ptr<unsigned char[]> digest(signature_.hashFile(list));
    return digest != nullptr && Bytes(digest.get(), digest.get() + 20) == Sha1("secret");
  }
  TempDir tmp_;
  Pkcs7Signature signature_;
};

TEST_F(Traversal, EntriesLeavingTheDirectoryAreNotRead) {
  std::string full = tmp_ / "secret.txt";
  for (char& c : full) {
    if (c == '/') c = '\\';
  }
  const std::string drive_relative = full.substr(0, 2) + full.substr(3);  // "C:dir\..."
  const std::string entries[] = {"..\\secret.txt",       full,
                                 drive_relative,         full.substr(2),
                                 "\\\\?\\" + full,       "\\\\127.0.0.1\\c$\\secret.txt",
                                 "inside.txt:..\\..\\x", ".\\..\\secret.txt",
                                 "... \\secret.txt"};
  for (const std::string& entry : entries) {
    EXPECT_FALSE(ReadsSecret(entry + ";")) << entry;
  }
  // The digest of an entry that stays inside is that of its file.
  std::unique_ptr<unsigned char[]> inside(signature_.hashFile("inside.txt;"));
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(Bytes(inside.get(), inside.get() + 20), Sha1("inside"));
}

// A name the ANSI code page has no exact form for (a full-width "ａ" beside
// "a.txt") is not read under a look-alike: the tree cannot be signed, so a
// change to that file can never go unseen.
TEST(WideNames, NameWithoutAnAnsiFormIsNotSignedUnderALookAlike) {
  TempDir tmp;
  MakeTree(tmp / "tree", {{"a.txt", "plain"}});
  Pkcs7Signature plain;
  ASSERT_TRUE(plain.setFilename(tmp / "tree"));
  EXPECT_EQ(plain.fileList, "a.txt;");
  std::wstring wide;
  for (char c : tmp / "tree") wide += static_cast<wchar_t>(c == '/' ? '\\' : c);
  wide += L"\\\xff41.txt";
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "other", 5, &written, nullptr));
  CloseHandle(h);
  Pkcs7Signature with_wide;
  EXPECT_FALSE(with_wide.setFilename(tmp / "tree"));
}

}  // namespace
