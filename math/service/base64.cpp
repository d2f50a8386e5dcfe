/*
 * Turns bytes into Base64 text and back, three bytes to four characters. Encoding looks digits up
 * in base64_chars while decoding computes them in b64value, so both must keep the same order.
 * Neither direction keeps state between calls.
 */
#include "math/service/base64.h"

const std::string base64_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "abcdefghijklmnopqrstuvwxyz"
    "0123456789+/";

namespace {
// Value of c in the alphabet, or -1 for any other byte.
int b64value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
} // namespace

std::string base64_decode(const std::string &text) {
  std::string out;
  // The 2 covers an incomplete last group: 7 characters reserve 1 * 3 + 2 = 5 bytes, just what
  // they decode to.
  out.reserve(text.size() / 4 * 3 + 2);
  unsigned v[4];
  int n = 0;
  for (size_t i = 0; i < text.size(); i++) {
    int x = b64value((unsigned char)text[i]);
    if (x < 0) break;
    v[n++] = (unsigned)x;
    if (n == 4) {
      out += (char)((v[0] << 2) | (v[1] >> 4));
      out += (char)(((v[1] & 15) << 4) | (v[2] >> 2));
      out += (char)(((v[2] & 3) << 6) | v[3]);
      n = 0;
    }
  }
  // A leftover single character holds only 6 bits and yields nothing. "TWE=" stops with n = 3 and
  // values 19, 22, 4, giving bytes 77 and 97, "Ma".
  if (n >= 2) out += (char)((v[0] << 2) | (v[1] >> 4));
  if (n == 3) out += (char)(((v[1] & 15) << 4) | (v[2] >> 2));
  return out;
}

std::string base64_encode(const unsigned char *data, unsigned int len) {
  std::string out;
  out.reserve((len + 2) / 3 * 4);
  unsigned int i = 0;
  for (; i + 3 <= len; i += 3) {
    unsigned w = ((unsigned)data[i] << 16) | ((unsigned)data[i + 1] << 8) | data[i + 2];
    out += base64_chars[(w >> 18) & 63];
    out += base64_chars[(w >> 12) & 63];
    out += base64_chars[(w >> 6) & 63];
    out += base64_chars[w & 63];
  }
  // A lone byte 77 gives digits 19 and 16, hence "TQ==".
  if (len - i == 1) {
    unsigned w = (unsigned)data[i] << 16;
    out += base64_chars[(w >> 18) & 63];
    out += base64_chars[(w >> 12) & 63];
    out += "==";
  } else if (len - i == 2) {
    unsigned w = ((unsigned)data[i] << 16) | ((unsigned)data[i + 1] << 8);
    out += base64_chars[(w >> 18) & 63];
    out += base64_chars[(w >> 12) & 63];
    out += base64_chars[(w >> 6) & 63];
    out += '=';
  }
  return out;
}
