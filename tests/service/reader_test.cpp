#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "math/service/handconfig_online.h"
#include "math/service/request_reader.h"

namespace {

typedef std::map<std::string, std::string> Map;

HandConfigOnline &config() {
  static HandConfigOnline c;
  return c;
}

// Frames one request from the stream and returns it with what is left.
std::pair<std::string, std::string> frame(const std::string &stream) {
  std::string copy = stream;
  FILE *f = fmemopen(&copy[0], copy.size(), "r");
  std::string text, rest;
  read_request_text(f, &text);
  int c;
  while ((c = fgetc(f)) != EOF) rest += (char)c;
  fclose(f);
  return {text, rest};
}

TEST(RequestFraming, EndsAtFirstClosingBraceOutsideStrings) {
  struct Case {
    const char *stream, *request, *rest;
  } cases[] = {
      {"{}{}", "{}", "{}"},
      {"{\"a\":\"}{\"}x", "{\"a\":\"}{\"}", "x"},
      {"{\"a\":\"q\\\"}\"} ", "{\"a\":\"q\\\"}\"}", " "},
      {"{\"a\":\"\\\\\"}\"}", "{\"a\":\"\\\\\"}", "\"}"},
      {"{\"a\":{\"b\":1}}", "{\"a\":{\"b\":1}", "}"},
      {"{\"a\":\"b\"", "{\"a\":\"b\"", ""},
      {"{\"a\":\"}", "{\"a\":\"}", ""},
  };
  for (const Case &c : cases) {
    auto got = frame(c.stream);
    EXPECT_EQ(got.first, c.request) << c.stream;
    EXPECT_EQ(got.second, c.rest) << c.stream;
  }
}

TEST(RequestReduction, MembersToTexts) {
  struct Case {
    const char *text;
    Map expected;
  } cases[] = {
      {"{}", {}},
      {"{\"exit\":true,\"n\":1,\"z\":null}", {}},
      {"{\"input\":\"[[1,2]]\",\"k\":\"\"}", {{"input", "[[1,2]]"}, {"k", ""}}},
      {"{\"a\":[],\"b\":[1,2],\"c\":[\"\",\"\"]}", {{"a", ""}, {"b", ""}, {"c", ""}}},
      {"{\"input\":[\"x\",\"y\"]}", {{"input", "x,y"}}},
      {"{\"input\":[\"\",1,\"x\",[\"n\"],\"\",\"y\"]}", {{"input", "x,y"}}},
      {"{\"k\":\"1\",\"k\":\"2\"}", {{"k", "2"}}},
      {"{\"k\":\"\\u03b1\\n\\\"\"}", {{"k", "\xce\xb1\n\""}}},
      {"{\"other\":[\"=\",\"\xce\xb1\"]}", {{"other", "=,\xce\xb1"}}},
      {"{\"symbols\":[\"=\",\"\xce\xb1\",\"\\u03b2\"]}", {{"symbols", "equal,\\alpha,\\beta"}}},
      {"{\"symbols\":\"=,\xce\xb1\"}", {{"symbols", "=,\xce\xb1"}}},
      {"{\"symbols\":[]}", {{"symbols", ""}}},
  };
  for (const Case &c : cases) {
    Map out;
    EXPECT_TRUE(reduce_request(&config(), c.text, &out)) << c.text;
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

TEST(RequestReduction, UnknownSymbolKeepsItsComma) {
  struct Case {
    const char *text, *symbols, *warnings;
  } cases[] = {
      {"{\"symbols\":[\"=\",\"?\",\"+\"]}", "equal,,+",
       "Warning: cannot find encoding of symbol '?'\n"},
      {"{\"symbols\":[\"?\",\"=\"]}", "equal", "Warning: cannot find encoding of symbol '?'\n"},
      {"{\"symbols\":[\"=\",\"?\"]}", "equal,", "Warning: cannot find encoding of symbol '?'\n"},
  };
  for (const Case &c : cases) {
    Map out;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(reduce_request(&config(), c.text, &out));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings) << c.text;
    EXPECT_EQ(out["symbols"], c.symbols) << c.text;
  }
}

TEST(RequestReduction, RejectsWhatIsNotOneObject) {
  const char *cases[] = {
      "",           "{",          "{\"a\":}",        "{\"a\" \"b\"}", "{\"a\":{\"b\":1}",
      "{\"a\":\"b\"", "[1]",       "\"text\"",        "{'a':'b'}",     "{\"a\":\"b\",}",
      "{\"a\":1e999}", "{\"a\":[\"x\",-1e400]}",
  };
  for (const char *text : cases) {
    Map out;
    EXPECT_FALSE(reduce_request(&config(), text, &out)) << text;
  }
}

TEST(RequestReduction, DeepNestingIsRejectedNotRecursedWithoutLimit) {
  std::string text = "{\"a\":" + std::string(100000, '[') + "}";
  Map out;
  EXPECT_FALSE(reduce_request(&config(), text, &out));
}

TEST(FillChars, ExactlyFourBytes) {
  std::string fill;
  for (int c = -128; c < 128; c++)
    if (isFillChar((char)c)) fill += (char)c;
  EXPECT_EQ(fill, std::string("\t\n\r "));
}

} // namespace

TEST(RequestFraming, StopsAtTheSizeLimit) {
  std::string stream = "{\"input\":\"" + std::string(100, 'x') + "\"}";
  std::string copy = stream;
  FILE *f = fmemopen(&copy[0], copy.size(), "r");
  std::string text;
  EXPECT_FALSE(read_request_text(f, &text, 50));
  EXPECT_EQ(text.size(), 50u);
  rewind(f);
  EXPECT_TRUE(read_request_text(f, &text, stream.size()));
  EXPECT_EQ(text, stream);
  fclose(f);
}
