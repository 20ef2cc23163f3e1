/*
 * Converts bytes to RFC 4648 Base64 text and back. Encode turns each three input bytes into four
 * alphabet characters and pads a one- or two-byte tail with "=". Decode walks the text through a
 * four-state machine, one state per character position in a group, and writes each partial byte
 * ahead into the next slot of dst. EncodeString feeds Encode in fixed pieces so that any size fits
 * the 32-bit lengths, and DecodeString calls Decode twice: first with a null target to count the
 * bytes, then into a buffer one byte larger.
 */
#include "common/base64.h"

#include <algorithm>
#include <utility>

namespace b64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Index of c in the alphabet, or -1.
int AlphabetIndex(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Space plus the range '\t'..'\r', that is tab, line feed, vertical tab, form feed and carriage
// return.
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// Capacities and lengths are unsigned and compared unsigned.
int32_t Encode(const unsigned char* src, uint32_t src_len, char* dst, uint32_t dst_cap) {
  uint32_t written = 0;
  uint32_t left = src_len;
  // Whole groups first: 5 bytes give one group here and leave a two-byte tail for the padded group
  // below.
  while (left > 2) {
    // The sum is taken in 64 bits so that written + 4 cannot wrap past a large dst_cap.
    if (static_cast<uint64_t>(written) + 4 > dst_cap) return -1;
    dst[written] = kAlphabet[src[0] >> 2];
    dst[written + 1] = kAlphabet[((src[0] & 3) << 4) + (src[1] >> 4)];
    dst[written + 2] = kAlphabet[((src[1] & 15) << 2) + (src[2] >> 6)];
    dst[written + 3] = kAlphabet[src[2] & 63];
    written += 4;
    src += 3;
    left -= 3;
  }
  if (left > 0) {
    const unsigned char b0 = src[0];
    // A missing second byte counts as zero. One byte 0xFF gives '/' (0xFF >> 2 = 63), then 'w'
    // (index (3 << 4) = 48), then "==".
    const unsigned char b1 = left == 2 ? src[1] : 0;
    if (static_cast<uint64_t>(written) + 4 > dst_cap) return -1;
    dst[written] = kAlphabet[b0 >> 2];
    dst[written + 1] = kAlphabet[((b0 & 3) << 4) + (b1 >> 4)];
    dst[written + 2] = left == 1 ? '=' : kAlphabet[(b1 & 15) << 2];
    dst[written + 3] = '=';
    written += 4;
  }
  // The NUL needs a slot of its own, so 3 source bytes need a dst_cap of at least 5.
  if (written >= dst_cap) return -1;
  dst[written] = '\0';
  return static_cast<int32_t>(written);
}

int32_t Decode(const char* src, unsigned char* dst, uint32_t dst_cap) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(src);
  uint32_t count = 0;
  int state = 0;
  // state is the position (0 to 3) of the next character in its group, and count is the number of
  // completed bytes.
  for (;; ++p) {
    const unsigned char c = *p;
    if (c == '\0') {
      // The text ended inside a group without padding.
      return state == 0 ? static_cast<int32_t>(count) : -1;
    }
    if (IsSpace(c)) continue;
    if (c == '=') break;
    const int v = AlphabetIndex(c);
    if (v < 0) return -1;
    switch (state) {
      case 0:
        if (dst != nullptr) {
          if (count >= dst_cap) return -1;
          dst[count] = static_cast<unsigned char>(v << 2);
        }
        state = 1;
        break;
      case 1:
        if (dst != nullptr) {
          // This writes two slots: it completes byte count and starts byte count + 1 with the four
          // leftover bits, so it needs count + 2 <= dst_cap. For "/w==", '/' sets dst[0] = 0xFC,
          // then 'w' makes dst[0] = 0xFF and dst[1] = 0, so a cap of 2 is needed for 1 byte.
          if (static_cast<uint64_t>(count) + 1 >= dst_cap) return -1;
          dst[count] |= static_cast<unsigned char>(v >> 4);
          dst[count + 1] = static_cast<unsigned char>((v & 15) << 4);
        }
        ++count;
        state = 2;
        break;
      case 2:
        if (dst != nullptr) {
          if (static_cast<uint64_t>(count) + 1 >= dst_cap) return -1;
          dst[count] |= static_cast<unsigned char>(v >> 2);
          dst[count + 1] = static_cast<unsigned char>((v & 3) << 6);
        }
        ++count;
        state = 3;
        break;
      default:
        if (dst != nullptr) {
          // The fourth character only completes the byte that the third one started, so it needs
          // no extra slot.
          if (count >= dst_cap) return -1;
          dst[count] |= static_cast<unsigned char>(v);
        }
        ++count;
        state = 0;
        break;
    }
  }

  // The loop ended at "=".
  if (state == 0 || state == 1) return -1;
  // An "=" in state 0 or 1 leaves fewer than two characters in its group, too few for a byte.
  // State 2 (one byte) needs a second "=", and state 3 (two bytes) needs just this one.
  ++p;
  if (state == 2) {
    while (IsSpace(*p)) ++p;
    if (*p != '=') return -1;
    ++p;
  }
  // After the padding only white space may follow.
  for (; *p != '\0'; ++p) {
    if (!IsSpace(*p)) return -1;
  }
  // The slot after the last byte holds the last character's unused bits.
  if (dst != nullptr && dst[count] != 0) return -1;
  // An unpadded text returns from inside the loop and never reaches the check of leftover bits.
  return static_cast<int32_t>(count);
}

std::string EncodeString(const void* data, size_t n) {
  // In pieces of whole groups, so that any size fits the 32-bit lengths.
  constexpr size_t kPiece = size_t{3} << 20;
  const auto* src = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  // kPiece (3 MiB) is a multiple of 3, so every piece except the last encodes without padding and
  // the pieces join into one text. The buffer holds a piece's 4,194,304 characters plus the NUL,
  // so Encode here never returns -1.
  std::string text(kPiece / 3 * 4 + 1, '\0');
  size_t done = 0;
  // A do-while, so that n of 0 still calls Encode once and yields an empty text.
  do {
    const size_t len = std::min(kPiece, n - done);
    const int32_t written = Encode(src + done, static_cast<uint32_t>(len), text.data(),
                                   static_cast<uint32_t>(text.size()));
    out.append(text.data(), static_cast<size_t>(written));
    done += len;
  } while (done < n);
  return out;
}

bool DecodeString(const std::string& text, std::string* bytes) {
  // Decode reads up to a NUL: a text with one inside is not Base64.
  if (text.find('\0') != std::string::npos || text.size() > UINT32_MAX) return false;
  const int32_t count = Decode(text.c_str(), nullptr, 0);
  // This refuses both errors (-1) and texts that hold no byte, such as an empty or all-blank text.
  if (count <= 0) return false;
  // One byte more for the leftover bits of a padded text.
  std::string out(static_cast<size_t>(count) + 1, '\0');
  // The second pass decodes the same text into the buffer; it must give the count found by the
  // first pass.
  if (Decode(text.c_str(), reinterpret_cast<unsigned char*>(out.data()),
             static_cast<uint32_t>(out.size())) != count) {
    return false;
  }
  // Drops the extra slot that held the leftover bits.
  out.resize(static_cast<size_t>(count));
  *bytes = std::move(out);
  return true;
}

}  // namespace b64
