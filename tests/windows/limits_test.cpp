// Limits of a 32-bit process: a signature file too large to be held a few
// times in 2 GiB of addresses is refused as no signature (10) at once,
// before anything is read or allocated.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "Docseal.h"
#include "test_util.h"

namespace {

using namespace docseal_test;

TEST(Limits, OversizedSignatureFileIsNoSignature) {
  TempDir tmp;
  const std::string file = tmp / "doc.txt";
  WriteFile(file, "content");
  // 1.5 GiB without writing them (the file's end is set, the file is
  // sparse): read whole and copied, it cannot fit in 2 GiB of addresses.
  HANDLE h = CreateFileA((file + ".sig").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end;
  end.QuadPart = LONGLONG{1536} << 20;
  const bool sized = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  ASSERT_TRUE(sized);
  std::vector<char> out(4096, '#');
  EXPECT_EQ(Verify(out.data(), file.c_str(), ""), DOCSEAL_ERR_NOT_PKCS7);
  EXPECT_EQ(GetSignInfo(out.data(), (file + ".sig").c_str()), DOCSEAL_ERR_PATH);
}

}  // namespace
