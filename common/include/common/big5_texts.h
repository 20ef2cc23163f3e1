// The libraries' own texts: the exact Big5 bytes they produce, each with
// its English meaning, which the tools show in its place where the
// terminal cannot show Big5 or English is asked for.
#ifndef COMMON_BIG5_TEXTS_H
#define COMMON_BIG5_TEXTS_H

namespace big5 {

struct Text {
  const char* bytes;    // Big5
  const char* english;  // its meaning, as the tools print it
};

// 檔案內容與簽章值不符: the start of the message of a content that does not
// match its signature.
constexpr Text kContentMismatch = {
    "\xc0\xc9\xae\xd7\xa4\xba\xae\x65\xbb\x50\xc3\xb1\xb3\xb9\xad\xc8\xa4\xa3\xb2\xc5",
    "the content does not match the signature value"};
// , 目錄中多了: continues it with the names the directory holds in addition.
constexpr Text kDirectoryHoldsMore = {"\x2c\x20\xa5\xd8\xbf\xfd\xa4\xa4\xa6\x68\xa4\x46",
                                      ", the directory also holds:"};
// , 目錄中少了: continues it with the names the directory lacks.
constexpr Text kDirectoryLacks = {"\x2c\x20\xa5\xd8\xbf\xfd\xa4\xa4\xa4\xd6\xa4\x46",
                                  ", the directory lacks:"};
// 時戳簽章: time-stamp signature, the signer text of a time-stamp.
constexpr Text kTimestamp = {"\xae\xc9\xc2\x57\xc3\xb1\xb3\xb9", "time-stamp signature"};

constexpr Text kAll[] = {kContentMismatch, kDirectoryHoldsMore, kDirectoryLacks, kTimestamp};

}  // namespace big5

#endif
