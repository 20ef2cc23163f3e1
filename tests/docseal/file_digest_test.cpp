// The digests of one file: its SHA-1 and its row of the file table (length
// and SHA-256), made on two threads that share the reading of its pieces.
// Built for Linux and for Windows, whose reads at an offset end differently.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>

#include "file_digest.h"
#include "file_table.h"
#include "platform/files.h"
#include "test_util.h"

namespace {

using namespace docseal_test;

// A file's SHA-1 and its row are made on two threads that share the reading
// of its pieces: every size around the piece and the ring of pieces gives
// the digests of the whole file, whether the row is kept or only digested.
TEST(FileDigest, Sha1AndRowCoverEveryByteAtEverySize) {
  TempDir tmp;
  const size_t piece = platform::kReadPiece;
  const size_t sizes[] = {0,         1,         piece - 1,     piece,
                          piece + 1, 8 * piece, 8 * piece + 1, 21 * piece + 77};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + i / 4099);
    WriteFile(tmp / "f.bin", data);
    unsigned char sha256[32];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), sha256);
    unsigned char want_row[docseal::kRowSize];
    docseal::PutRow(size, sha256, want_row);
    for (bool digest_only : {false, true}) {
      docseal::FileRows rows;
      rows.digest_only = digest_only;
      unsigned char sha1[20];
      ASSERT_TRUE(docseal::DigestFile(tmp / "f.bin", sha1, &rows));
      EXPECT_EQ(Bytes(sha1, sha1 + 20), Sha1(data));
      ASSERT_EQ(rows.count(), 1u);
      EXPECT_TRUE(rows.present[0]);
      if (digest_only) {
        unsigned char all[32];
        SHA256(want_row, sizeof want_row, all);
        EXPECT_EQ(Bytes(rows.all_rows, rows.all_rows + 32), Bytes(all, all + 32));
      } else {
        EXPECT_EQ(Bytes(rows.row(0), rows.row(0) + docseal::kRowSize),
                  Bytes(want_row, want_row + sizeof want_row));
      }
    }
  }
  // What cannot be opened as a file has no row.
  for (const std::string& path : {tmp / "gone", tmp.path()}) {
    docseal::FileRows rows;
    unsigned char sha1[20];
    EXPECT_FALSE(docseal::DigestFile(path, sha1, &rows));
    ASSERT_EQ(rows.count(), 1u);
    EXPECT_FALSE(rows.present[0]);
    EXPECT_EQ(rows.rows.size(), docseal::kTableHeadRoom + docseal::kRowSize);
  }
}

}  // namespace
