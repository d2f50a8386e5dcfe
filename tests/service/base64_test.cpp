/*
 * Checks the decoder and encoder against fixed texts and against each other. The decoder is
 * lenient: it gives back the bytes gathered before the first character outside the alphabet, with
 * no sign of an error.
 */
#include <gtest/gtest.h>

#include <string>

#include "math/service/base64.h"

namespace {

// Leftover characters count when they complete a byte: two give one byte, three give two, and a
// single one gives none, so TWFuT decodes to Man.
TEST(Base64Decode, StopsQuietly) {
  struct Case {
    const char *text, *bytes;
  } cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},        {"TWE", "Ma"},
      {"TQ==", "M"},         {"TQ", "M"},
      {"T", ""},             {"TWFuT", "Man"},
      {"TWFu\nTWFu", "Man"}, {"TWFu TWFu", "Man"},
      {"TW=Fu", "M"},        {"=TWFu", ""},
      {"Zm9vYmFy", "foobar"}, {"Zm9v!YmFy", "foo"},
  };
  for (const Case &c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
}

TEST(Base64Encode, StandardVectors) {
  struct Case {
    const char *bytes, *text;
  } cases[] = {{"", ""},        {"f", "Zg=="},         {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
  for (const Case &c : cases) {
    std::string b = c.bytes;
    EXPECT_EQ(base64_encode((const unsigned char *)b.data(), (unsigned)b.size()), c.text);
  }
}

TEST(Base64, RoundTripOfEveryByteValue) {
  std::string bytes;
  for (int i = 0; i < 256; i++) bytes += (char)i;
  // Lengths 0 to 6 cover empty input, full groups and both padding forms, while the step of 37
  // varies the byte values.
  for (size_t len = 0; len <= 6; len++) {
    for (size_t off = 0; off + len <= bytes.size(); off += 37) {
      std::string part = bytes.substr(off, len);
      EXPECT_EQ(base64_decode(base64_encode((const unsigned char *)part.data(),
                                            (unsigned)part.size())),
                part);
    }
  }
  EXPECT_EQ(base64_decode(base64_encode((const unsigned char *)bytes.data(), 256)), bytes);
  EXPECT_EQ(base64_chars.size(), 64u);
}

} // namespace
