// Helpers shared by the grammar tests: a configuration over the shipped
// class table, and regex escaping for the fatal-message checks.
#ifndef ZORVI_GRAMMAR_TEST_UTIL_H
#define ZORVI_GRAMMAR_TEST_UTIL_H

#include <string>

#include "math/service/handconfig.h"

struct TestConfig : HandConfig {
  TestConfig() {}
};

// The text as a POSIX extended regex matching it literally.
inline std::string literal(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
      out += '\\';
    out += c;
  }
  return out;
}

#endif
