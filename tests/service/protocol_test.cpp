// Black-box suite: request streams piped into the built worker, its standard
// output checked byte for byte together with how it ended.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/common/run_process.h"

namespace {

// These constants end with a line feed because the worker's output is compared as a whole. The
// empty answer also covers requests whose members were all dropped, not just a bare pair of
// braces.
const std::string kEmpty = "{\"status\": \"error\", \"errors\": [\"Empty input\"]}\n";
const std::string kType = "{\"status\": \"error\", \"errors\": [\"Unexpected input type\"]}\n";
const std::string kMissing = "{\"status\": \"error\", \"errors\": [\"Missing input in request\"]}\n";
const std::string kMalformed =
    "{\"status\": \"error\", \"errors\": [\"Error processing input request\"]}\n";

std::string unexpected(const std::string &shown) {
  return "{\"status\": \"error\", \"errors\": [\"Unexpected input " + shown + "\"]}\n";
}

struct Case {
  const char *name;
  // A std::string rather than a C string, so that a row can contain a NUL byte by giving its
  // length.
  std::string input;
  std::string out;
  int status;
};

void runCases(const char *binary, const Case *cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    testproc::Result r = testproc::run(binary, c.input);
    // A timeout leaves this function at once and skips the remaining rows; the other checks let
    // the loop go on. The trace adds the row's name to a failure.
    ASSERT_FALSE(r.timedOut);
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exitCode, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

// End of input between requests is a normal end with status 0. In the row with the escaped
// backslash the two backslashes pair up, so the next quote closes the string and the brace after
// it ends the request. After exit the rest of the stream is not looked at, otherwise the x would
// be reported.
TEST(Protocol, FramingAndWhiteSpace) {
  const Case cases[] = {
      {"no input at all", "", "", 0},
      {"only white space", " \t\r\n \n", "", 0},
      {"empty object", "{}", kEmpty, 0},
      {"requests back to back", "{}{}", kEmpty + kEmpty, 0},
      {"white space around and between", "\r\n\t {} \n\t\r{}  \n", kEmpty + kEmpty, 0},
      {"white space inside the object", "{ \"a\" :\t\"b\"\n}", kMissing, 0},
      {"braces inside a string", "{\"k\":\"}{\"}", kMissing, 0},
      {"escaped quote inside a string", "{\"k\":\"a\\\"}\"}", kMissing, 0},
      {"string ending with an escaped backslash", "{\"k\":\"a\\\\\"}{}", kMissing + kEmpty, 0},
      {"nothing read after the closing brace of exit", "{\"exit\":\"\"}x{", "", 0},
  };
  runCases(ZORVIHAND_BIN, cases, sizeof cases / sizeof cases[0]);
}

TEST(Protocol, StrayBytesBetweenRequests) {
  const Case cases[] = {
      {"letter", "x", unexpected("x"), 255},
      {"after an answered request", "{}x{}", kEmpty + unexpected("x"), 255},
      {"closing bracket", " ]", unexpected("]"), 255},
      {"quote is escaped", "\"", unexpected("\\\""), 255},
      {"backslash is escaped", "\\", unexpected("\\\\"), 255},
      {"control byte", std::string("\x01", 1), unexpected("\\u0001"), 255},
      {"NUL byte", std::string("\0{}", 3), unexpected("\\u0000"), 255},
      {"vertical tab is not white space", "\v{}", unexpected("\\u000b"), 255},
      {"non-ASCII byte", "\xff", unexpected("\\u00ff"), 255},
  };
  runCases(ZORVIHAND_BIN, cases, sizeof cases / sizeof cases[0]);
}

// Framing stops at the first closing brace outside a string, so the nested object arrives as
// {"a":{"b":"c"} and fails to parse. A request cut off by the end of input is not obeyed, even if
// it names exit. In these rows the worker ends with 255 and reads no further requests.
TEST(Protocol, MalformedRequests) {
  const Case cases[] = {
      {"missing value", "{\"a\":}", kMalformed, 255},
      {"missing colon", "{\"a\" \"b\"}", kMalformed, 255},
      {"single quotes", "{'a':'b'}", kMalformed, 255},
      {"trailing comma", "{\"a\":\"b\",}", kMalformed, 255},
      {"object value cut at its inner brace", "{\"a\":{\"b\":\"c\"}}", kMalformed, 255},
      {"end of input inside a request", "{\"exit\":\"\"", kMalformed, 255},
      {"end of input inside a string", "{\"a\":\"}", kMalformed, 255},
      {"nothing after a malformed request", "{x}{}", kMalformed, 255},
      {"number beyond double range", "{\"wait\":1e999}{}", kMalformed, 255},
      {"answered request, then malformed", "{}{1}", kEmpty + kMalformed, 255},
  };
  runCases(ZORVIHAND_BIN, cases, sizeof cases / sizeof cases[0]);
}

// The order of the commands matters when a request has several keys: exit comes before crash, wait
// before interrupt, and both of those before input. It is the presence of a key that counts, so an
// empty string or array will do, but booleans, numbers and null are dropped beforehand:
// {"exit":true} is an empty request and the worker goes on. Most rows add a {} to show that the
// loop is still running.
TEST(Protocol, Commands) {
  const Case cases[] = {
      // Row 1: nothing the map keeps.
      {"exit given as a boolean", "{\"exit\":true}{}", kEmpty + kEmpty, 0},
      {"numbers and null dropped", "{\"wait\":200,\"input\":null}", kEmpty, 0},
      // Row 2: exit, whatever its value.
      {"exit with empty string", "{\"exit\":\"\"}{}", "", 0},
      {"exit with empty array", "{\"exit\":[]}{}", "", 0},
      {"exit with array of numbers", "{\"exit\":[1,null]}{}", "", 0},
      {"exit before crash", "{\"crash\":\"\",\"exit\":\"\"}", "", 0},
      // Row 4: wait answers nothing; text read as atoi does.
      {"wait zero", "{\"wait\":\"0\"}{}", kEmpty, 0},
      {"wait without a number", "{\"wait\":\"abc\"}{}", kEmpty, 0},
      {"wait with leading blanks and sign", "{\"wait\":\" +1x\"}", "", 0},
      {"negative wait", "{\"wait\":\"-5000000\"}{}", kEmpty, 0},
      {"negative wait out of range", "{\"wait\":\"-99999999999999999999999\"}{}", kEmpty, 0},
      {"wait wins over input", "{\"input\":\"[[[0,0]]]\",\"wait\":\"1\"}", "", 0},
      {"wait wins over interrupt", "{\"interrupt\":\"\",\"wait\":\"0\"}{}", kEmpty, 0},
      // Row 5: interrupt while idle.
      {"interrupt while idle", "{\"interrupt\":\"\"}{}", kEmpty, 0},
      {"interrupt wins over input", "{\"interrupt\":[],\"input\":\"[[[0,0]]]\"}", "", 0},
      // Row 8: input with another type.
      {"png without base64", "{\"input\":\"x\",\"input-type\":\"image/png\"}", kType, 0},
      {"type compared exactly", "{\"input\":\"x\",\"input-type\":\"IMAGE/PNG;BASE64\"}", kType,
       0},
      {"type given as array is joined",
       "{\"input\":[\"a\",\"b\"],\"input-type\":[\"image\",\"png;base64\"]}", kType, 0},
      // Row 9: no input.
      {"unknown key", "{\"foo\":\"bar\"}", kMissing, 0},
      {"type without input", "{\"input-type\":\"image/png;base64\"}", kMissing, 0},
      {"input given as a number", "{\"input\":5,\"render\":\"x\"}", kMissing, 0},
      {"loop goes on after answers", "{\"a\":\"\"}{\"input\":\"\",\"input-type\":\"t\"}{}",
       kMissing + kType + kEmpty, 0},
  };
  runCases(ZORVIHAND_BIN, cases, sizeof cases / sizeof cases[0]);
}

TEST(Protocol, CrashEndsAbnormally) {
  // The second input shows that crash is obeyed before wait and with an array as its value.
  // Neither the crash nor the request behind it produces output.
  const char *inputs[] = {"{\"crash\":\"\"}{}", "{\"crash\":[],\"wait\":\"1\"}"};
  for (const char *input : inputs) {
    testproc::Result r = testproc::run(ZORVIHAND_BIN, input);
    ASSERT_FALSE(r.timedOut);
    EXPECT_FALSE(r.exited) << input;
    EXPECT_EQ(r.signal, SIGABRT) << input;
    EXPECT_EQ(r.out, "") << input;
  }
}

TEST(Protocol, SymbolsAreTranslatedThroughTheEncodings) {
  testproc::Result r = testproc::run(
      ZORVIHAND_BIN, "{\"symbols\":[\"=\",\"?\",\"\xce\xb1\",\"\\u00bf\"]}{\"symbols\":\"?\"}");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kMissing + kMissing);
  EXPECT_EQ(r.err,
            "Warning: cannot find encoding of symbol '?'\n"
            "Warning: cannot find encoding of symbol '\xc2\xbf'\n");
}

TEST(Protocol, InternalErrorAnswers) {
  // This binary fails before it reads the stream, so the {} is not answered.
  const Case mutexCases[] = {
      {"mutex fails before any request is read", "{}",
       "{\"status\": \"error\", \"errors\": [\"Internal: win32 mutex\"]}\n", 255},
  };
  runCases(ZORVIHAND_FAULT_MUTEX_BIN, mutexCases, 1);
  // The thread is started only when an input is really to be recognised. The leading {} is
  // therefore still answered, and an input refused for its type does not meet the fault at all.
  const Case threadCases[] = {
      {"thread start fails on the first input", "{}{\"input\":\"[[[1,1]]]\"}{}",
       kEmpty + "{\"status\": \"error\", \"errors\": [\"Internal: cannot process recognition\"]}\n",
       255},
      {"no thread needed, no failure", "{\"input\":\"x\",\"input-type\":\"t\"}", kType, 0},
  };
  runCases(ZORVIHAND_FAULT_THREAD_BIN, threadCases, 2);
}

// Neither the end of the stream nor exit may cut off a recognition that has begun: its answer must
// be printed before the worker ends with status 0. A second input does not interrupt the first, so
// two answers are expected.
TEST(Protocol, StopWaitsForTheRunningRecognition) {
  const std::string none =
      "{\"status\": \"error\", \"errors\": [\"Could not recognize any expression\"]}\n";
  const Case cases[] = {
      {"end of input", "{\"input\":\"[]\"}", none, 0},
      {"exit", "{\"input\":\"[]\"}{\"exit\":\"\"}", none, 0},
      {"second input waits for its turn", "{\"input\":\"[]\"}{\"input\":\"[]\"}", none + none, 0},
  };
  runCases(ZORVIHAND_BIN, cases, sizeof cases / sizeof cases[0]);
}

} // namespace

namespace {
// More strokes than the parser takes: answered without building the distance
// matrix or the table.
TEST(Protocol, TooManyStrokesGetTheNoExpressionAnswer) {
  std::string ink = "[";
  // Stroke i runs from (10i, 0) to (10i+3, 5), so the strokes stand side by side: the text starts
  // with [[0,0],[3,5]],[[10,0],[13,5]].
  for (int i = 0; i < 1001; i++)
    ink += (i ? ",[[" : "[[") + std::to_string(i * 10) + ",0],[" + std::to_string(i * 10 + 3) + ",5]]";
  ink += "]";
  const Case cases[] = {
      {"1001 strokes", "{\"input\":\"" + ink + "\"}",
       "{\"status\": \"error\", \"errors\": [\"Could not recognize any expression\"]}\n", 0},
  };
  runCases(ZORVIHAND_BIN, cases, 1);
}
} // namespace
