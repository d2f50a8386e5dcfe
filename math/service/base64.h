// Base64 with the standard alphabet. The decoder is lenient: it stops quietly
// at the end, at the first '=' or at the first byte outside the alphabet.
#ifndef ZORVI_BASE64_H
#define ZORVI_BASE64_H

#include <string>

extern const std::string base64_chars;

std::string base64_decode(const std::string &text);
std::string base64_encode(const unsigned char *data, unsigned int len);

#endif
