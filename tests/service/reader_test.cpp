/*
 * Checks how a request is cut out of a stream and reduced to a map from key to text. Framing looks
 * only for the closing brace that ends the request; reduction then keeps strings, joins arrays
 * with commas and drops other values. Many texts go through both the in-memory reducer and the
 * stream reader, and the results must agree. Limits on nesting, on the number of kept keys and on
 * size are tested at their exact edge, so that hostile or broken input ends in a plain refusal.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "math/service/handconfig_online.h"
#include "math/service/request_reader.h"

namespace {

typedef std::map<std::string, std::string> Map;

// Needed for the encodings that translate the symbols array; one instance is shared because the
// tests only look things up in it.
HandConfigOnline &config() {
  static HandConfigOnline c;
  return c;
}

// Frames one request from the stream and returns it with what is left.
std::pair<std::string, std::string> frame(const std::string &stream) {
  // The stream reads straight from this buffer, so the copy must live until fclose.
  std::string copy = stream;
  FILE *f = fmemopen(&copy[0], copy.size(), "r");
  std::string text, rest;
  read_request_text(f, &text);
  // An int, because a char could not tell the byte 0xff from EOF.
  int c;
  while ((c = fgetc(f)) != EOF) rest += (char)c;
  fclose(f);
  return {text, rest};
}

// Nesting is not counted: {"a":{"b":1}} is cut after the inner object and the last brace stays in
// the stream. Bytes after the request must remain unread, since the next request starts there. If
// the stream ends early, the text read so far is returned.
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

// The worker reduces the request while it frames it from the stream;
// reduce_request reduces a framed text. Both give the same map.
Map readFromStream(const std::string &text, bool *ok) {
  std::string copy = text;
  FILE *f = fmemopen(&copy[0], copy.size(), "r");
  Map out;
  *ok = read_request(f, &config(), &out);
  fclose(f);
  return out;
}

// Within an array only non-empty strings count: ["",1,"x",["n"],"","y"] becomes x,y, and an array
// without any gives an empty text but keeps its key. A later value replaces an earlier one even
// when it is of a dropped kind, so "a" followed by 5 leaves no input key. Only the array form of
// symbols is translated.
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
      // A key given twice keeps its last value, whatever the first was.
      {"{\"input\":\"a\",\"input\":5}", {}},
      {"{\"input\":[\"a\"],\"input\":null,\"k\":\"\"}", {{"k", ""}}},
      {"{\"symbols\":[\"=\"],\"symbols\":\"x\"}", {{"symbols", "x"}}},
      {"{\"symbols\":\"x\",\"symbols\":[\"=\"]}", {{"symbols", "equal"}}},
      // Values that are dropped may hold anything the JSON reader takes.
      {"{\"o\":{\"p\":[1,{\"q\":null}]},\"k\":\"v\"}", {{"k", "v"}}},
      {"{\"k\":\"plain \\\"quoted\\\" \\/ \\u00e9\\ud83d\\ude00 \\t end\"}",
       {{"k", "plain \"quoted\" / \xc3\xa9\xf0\x9f\x98\x80 \t end"}}},
  };
  for (const Case &c : cases) {
    Map out;
    EXPECT_TRUE(reduce_request(&config(), c.text, &out)) << c.text;
    EXPECT_EQ(out, c.expected) << c.text;
    // The stream is framed first: an inner object's '}' ends the request.
    if (std::string(c.text).find("}") + 1 != strlen(c.text)) continue;
    bool ok = false;
    EXPECT_EQ(readFromStream(c.text, &ok), c.expected) << c.text;
    EXPECT_TRUE(ok) << c.text;
  }
}

// The comma depends on whether there is text already, not on the new symbol. After equal, an
// unknown symbol adds a comma and nothing else, so a following + gives equal,,+. At the front
// there is no text yet, and the unknown symbol leaves no trace.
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

// A number too large for a double spoils the request even in an array, where numbers would be
// dropped anyway.
TEST(RequestReduction, RejectsWhatIsNotOneObject) {
  const char *cases[] = {
      "",           "{",          "{\"a\":}",        "{\"a\" \"b\"}", "{\"a\":{\"b\":1}",
      "{\"a\":\"b\"", "[1]",       "\"text\"",        "{'a':'b'}",     "{\"a\":\"b\",}",
      "{\"a\":1e999}", "{\"a\":[\"x\",-1e400]}",
  };
  for (const char *text : cases) {
    Map out;
    EXPECT_FALSE(reduce_request(&config(), text, &out)) << text;
    // Starts as true so that the check below proves the reader has set it to false.
    bool ok = true;
    readFromStream(text, &ok);
    EXPECT_FALSE(ok) << text;
  }
}

// The outermost object is not counted: objects(2) builds {"k":"v","a":{"a":{"a":1}}}, which has
// two levels below it. Exactly kMaxRequestNesting levels pass and one more is refused. The texts
// with 100000 levels must be refused without using up the stack.
TEST(RequestReduction, DeepNestingIsRejectedNotRecursedWithoutLimit) {
  auto arrays = [](size_t n) {
    return "{\"a\":" + std::string(n, '[') + std::string(n, ']') + ",\"k\":\"v\"}";
  };
  auto objects = [](size_t n) {
    std::string s = "{\"k\":\"v\",\"a\":";
    for (size_t i = 0; i < n; i++) s += "{\"a\":";
    return s + "1" + std::string(n + 1, '}');
  };
  struct Case {
    std::string text;
    bool ok;
    Map expected;
  } cases[] = {
      {arrays(kMaxRequestNesting), true, {{"a", ""}, {"k", "v"}}},
      {arrays(kMaxRequestNesting + 1), false, {}},
      {objects(kMaxRequestNesting), true, {{"k", "v"}}},
      {objects(kMaxRequestNesting + 1), false, {}},
      {"{\"a\":" + std::string(100000, '[') + "}", false, {}},
      {objects(100000), false, {}},
  };
  for (const Case &c : cases) {
    Map out;
    EXPECT_EQ(reduce_request(&config(), c.text, &out), c.ok) << c.text.size();
    if (c.ok) EXPECT_EQ(out, c.expected);
  }
}

// members(2, "0", "") gives {"0":0,"1":0}. Once the limit is reached, new keys of no special
// meaning are ignored without an error, but input is still taken, which makes the limit plus one.
// A kept key can still be changed: null removes "5" and gives the limit minus one, while "7" just
// gets a new value.
TEST(RequestReduction, OtherKeysAreKeptOnlyWhileTheRequestIsSmall) {
  auto members = [](size_t n, const char *value, const char *tail) {
    std::string s = "{";
    for (size_t i = 0; i < n; i++) s += (i ? ",\"" : "\"") + std::to_string(i) + "\":" + value;
    return s + tail + "}";
  };
  struct Case {
    std::string text;
    size_t kept;
    Map known;
  } cases[] = {
      {members(kMaxRequestMembers, "\"\"", ""), kMaxRequestMembers, {}},
      {members(200000, "\"\"", ""), kMaxRequestMembers, {}},
      {members(200000, "[\"a\"]", ",\"input\":\"[[[1,2]]]\""), kMaxRequestMembers + 1,
       {{"input", "[[[1,2]]]"}}},
      // A kept key given again still takes its last value.
      {members(200000, "\"\"", ",\"5\":null,\"7\":\"x\""), kMaxRequestMembers - 1, {}},
      // Dropped members are not kept, so they are not counted.
      {members(100000, "0", ",\"wait\":\"1\""), 1, {{"wait", "1"}}},
  };
  for (const Case &c : cases) {
    Map out;
    ASSERT_TRUE(reduce_request(&config(), c.text, &out)) << c.text.substr(0, 40);
    // The size has to be compared first, because out[...] below would add a key that is absent.
    EXPECT_EQ(out.size(), c.kept);
    for (const auto &kv : c.known) EXPECT_EQ(out[kv.first], kv.second);
    bool ok = false;
    EXPECT_EQ(readFromStream(c.text, &ok).size(), c.kept);
    EXPECT_TRUE(ok);
  }
}

// The loop covers the negative char values too. It collects matches in ascending order, which is
// why the expected text is tab, line feed, carriage return, blank; vertical tab and form feed are
// not among them.
TEST(FillChars, ExactlyFourBytes) {
  std::string fill;
  for (int c = -128; c < 128; c++)
    if (isFillChar((char)c)) fill += (char)c;
  EXPECT_EQ(fill, std::string("\t\n\r "));
}

} // namespace

// The stream is 112 bytes: 10 before the x run, 100 in it and 2 after. With a limit of 50 reading
// stops at exactly 50 bytes and fails; a limit equal to the length is enough.
TEST(RequestFraming, StopsAtTheSizeLimit) {
  std::string stream = "{\"input\":\"" + std::string(100, 'x') + "\"}";
  std::string copy = stream;
  FILE *f = fmemopen(&copy[0], copy.size(), "r");
  std::string text;
  EXPECT_FALSE(read_request_text(f, &text, 50));
  EXPECT_EQ(text.size(), 50u);
  // The failed read has moved the position, so the stream is set back before each new try. The
  // next read must also replace the 50 bytes left in text, not add to them.
  rewind(f);
  EXPECT_TRUE(read_request_text(f, &text, stream.size()));
  EXPECT_EQ(text, stream);
  rewind(f);
  Map out;
  EXPECT_FALSE(read_request(f, &config(), &out, 50));
  rewind(f);
  EXPECT_TRUE(read_request(f, &config(), &out, stream.size()));
  EXPECT_EQ(out["input"], std::string(100, 'x'));
  fclose(f);
}
