// Black-box tests of the zorvihtr worker: requests on standard input, answer
// lines and exit status. The table runs the worker built around the small
// test network (every inked 8-column block reads as the label \" ), so its
// recognition answers are known; the shipped worker is checked against its
// own network run in-process.
#include "platform/resource.h"
#include "tests/common/run_process.h"
#include "tests/text/htr_test_graph.h"
#include "text/mxnet_model.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// Network and label list of the shipped worker, linked in so that the last test can run them
// without the worker process.
ZORVI_RESOURCE(htrmodel_json);
ZORVI_RESOURCE(htrmodel_params);
ZORVI_RESOURCE(htrmodel_dict);

namespace {

std::string errorLine(const std::string &message) {
  return "{\"status\": \"error\", \"errors\": [\"" + message + "\"]}\n";
}

// The text needs no escaping here because the label for a quote already carries its backslash. The
// score becomes quoted text with six decimals, so 1.0 reads 1.000000.
std::string okLine(const std::string &text, double score) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", score);
  return "{\"status\": \"ok\", \"result\": {\"text\": \"" + text + "\", \"score\": \"" + buf + "\"}}\n";
}

// A line end at the very end adds no empty entry, so ended and unended last lines give the same
// result; expectAnswers checks the last byte for that reason.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Compares answers line by line; scores are compared as numbers (the
// network's softmax need not match a double computation to the last
// digit), everything else byte for byte. Every line must be one JSON object,
// and ok lines must carry the score as a quoted six-decimal text.
void expectAnswers(const std::string &got, const std::string &want) {
  // Group 1 is everything before the score, so comparing it covers the recognized text; group 2 is
  // the score.
  static const std::regex okShape(
      "^(\\{\"status\": \"ok\", \"result\": \\{\"text\": \".*\", \"score\": \")([0-9]+\\.[0-9]{6})(\"\\}\\})$");
  const std::vector<std::string> g = lines(got), w = lines(want);
  EXPECT_EQ(got.empty() || got.back() == '\n', true) << "last line not ended";
  ASSERT_EQ(g.size(), w.size()) << got;
  for (size_t i = 0; i < g.size(); ++i) {
    picojson::value v;
    EXPECT_EQ(picojson::parse(v, g[i]), "") << g[i];
    EXPECT_TRUE(v.is<picojson::object>()) << g[i];
    std::smatch mg, mw;
    if (std::regex_match(w[i], mw, okShape)) {
      ASSERT_TRUE(std::regex_match(g[i], mg, okShape)) << g[i];
      EXPECT_EQ(mg[1].str(), mw[1].str());
      // Both scores are rounded to six decimals, so 2e-6 lets them differ by about two units in
      // the last place.
      EXPECT_NEAR(std::atof(mg[2].str().c_str()), std::atof(mw[2].str().c_str()), 2e-6) << g[i];
    } else {
      EXPECT_EQ(g[i], w[i]);
    }
  }
}

struct ProtocolCase {
  const char *name;
  std::string input;
  std::string out;
  int status; // exit code as the shell sees it: -1 is 255
};

std::string repeatText(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The opening of a request with n string members before the last one.
std::string members(int n) {
  // The keys differ, so none replaces another, and the text ends after a comma: the caller adds
  // the last member and the closing brace. members(999) plus an input member makes 1000.
  std::string s = "{";
  for (int i = 0; i < n; ++i) s += "\"k" + std::to_string(i) + "\": \"\", ";
  return s;
}

std::vector<ProtocolCase> protocolCases() {
  const std::string line = "\"[[[0,0],[10,0]]]\"";
  // The gap between the strokes leaves at least one 8-column block empty, which reads as blank and
  // keeps the two equal labels from merging.
  const std::string twoWords = "\"[[[0,0],[10,0]],[[30,0],[40,0]]]\"";
  // About 0.952406. The two-label answer has the same score, since it is the geometric mean of two
  // equal values.
  const double p = htrtest::inkProbability(84);
  const std::string one = okLine("\\\"", p), two = okLine("\\\"\\\"", p), none = okLine("", 1.0);
  // A request ends at the first closing brace outside a string, so {"a": {"b": "c"} is taken as a
  // whole request and fails to parse. Numbers, booleans and nulls are dropped, so a request
  // holding just those counts as empty, and a later number for a key removes the earlier string.
  // An array becomes its non-empty strings joined by commas, which turns the two halves in the
  // table into the twoWords ink. An empty request or unknown key is answered and reading goes on;
  // a request that cannot be parsed or a stray byte ends the worker with 255.
  return {
      {"no input at all", "", "", 0},
      {"white space only", " \t\r\n\n  \r\n", "", 0},
      {"empty object", "{}", errorLine("Empty input"), 0},
      {"only a number member", "{\"input\": 5}", errorLine("Empty input"), 0},
      {"number, boolean and null members are dropped", "{\"a\": 1, \"b\": true, \"c\": null}",
       errorLine("Empty input"), 0},
      {"unknown string key", "{\"foo\": \"bar\"}", errorLine("Missing input in request"), 0},
      {"input recognized", "{\"input\": " + line + "}", one, 0},
      {"separate strokes read as two labels", "{\"input\": " + twoWords + "}", two, 0},
      {"ink without strokes is still answered", "{\"input\": \"[]\"}{\"input\": \"\"}", none + none, 0},
      {"array keeps its non-empty strings", "{\"input\": [" + line + ", \"\", 7]}", one, 0},
      {"array of two strings joined by a comma", "{\"input\": [\"[[[0,0],[10,0]]\", \"[[30,0],[40,0]]]\"]}", two, 0},
      {"array of nothing usable still sets the key", "{\"input\": [1, \"\"]}", none, 0},
      {"key given twice keeps the last value", "{\"input\": 5, \"input\": " + line + "}{\"input\": \"[]\", \"input\": 5}",
       one + errorLine("Empty input"), 0},
      {"exit stops at once", "{\"exit\": \"\"}\n{\"input\": " + line + "}\nx", "", 0},
      {"exit as an empty array", "{\"exit\": []} {}", "", 0},
      {"exit with a boolean is dropped", "{\"exit\": true}", errorLine("Empty input"), 0},
      {"wait answers nothing and wins over input", "{\"wait\": \"100\", \"input\": " + line + "}", "", 0},
      {"wait with a number is dropped", "{\"wait\": 5}", errorLine("Empty input"), 0},
      {"interrupt answers nothing and wins over input", "{\"interrupt\": \"\"}{\"interrupt\": \"x\", \"input\": \"[]\"}", "",
       0},
      {"closing brace inside a string", "{\"note\": \"}{\", \"input\": " + line + "}", one, 0},
      {"escaped quote inside a string", "{\"note\": \"a\\\"}\", \"input\": " + line + "}", one, 0},
      {"string ending in an escaped backslash", "{\"note\": \"a\\\\\", \"input\": \"[]\"}", none, 0},
      {"several requests in a row", "\n{}\r\n{\"input\": " + line + "}\t{\"foo\": \"1\"}\n{\"exit\": \"1\"}\n{}",
       errorLine("Empty input") + one + errorLine("Missing input in request"), 0},
      {"cut off by the end of input", "{}{\"input\": " + line, errorLine("Empty input") +
       errorLine("Error processing input request"), 255},
      {"inner object cuts the request", "{\"a\": {\"b\": \"c\"}, \"input\": \"[]\"}",
       errorLine("Error processing input request"), 255},
      {"bad JSON", "{\"input\" \"[]\"}", errorLine("Error processing input request"), 255},
      {"number beyond double range", "{\"n\": 1e999, \"input\": \"[]\"}", errorLine("Error processing input request"),
       255},
      {"nesting too deep", "{\"input\": " + std::string(5000, '[') + "}", errorLine("Error processing input request"),
       255},
      {"arrays nested 100 deep", "{\"a\": " + std::string(100, '[') + std::string(100, ']') + ", \"input\": " + line + "}",
       one, 0},
      {"arrays nested 101 deep", "{\"a\": " + std::string(101, '[') + std::string(101, ']') + ", \"input\": " + line + "}",
       errorLine("Error processing input request"), 255},
      {"objects nested 60000 deep", repeatText("{\"a\":", 60000) + "1}", errorLine("Error processing input request"), 255},
      {"1000 members", members(999) + "\"input\": " + line + "}", one, 0},
      {"100001 members", members(100000) + "\"input\": " + line + "}", one, 0},
      {"100000 members, no command", members(100000) + "\"x\": \"\"}", errorLine("Missing input in request"), 0},
      {"escapes inside a long text", "{\"input\": \"\\u005b[[0,0],[10,\\u0030]]\\/\\\"]\"}", one, 0},
      {"stray letter", "{}\nx{}", errorLine("Empty input") + errorLine("Unexpected input x"), 255},
      {"stray closing bracket", "]", errorLine("Unexpected input ]"), 255},
      {"stray quote is escaped", "\"", errorLine("Unexpected input \\\""), 255},
      {"stray backslash is escaped", "\\", errorLine("Unexpected input \\\\"), 255},
      {"stray control byte is escaped", "\x01", errorLine("Unexpected input \\u0001"), 255},
      {"stray high byte is escaped", "\xc3\xa9", errorLine("Unexpected input \\u00c3"), 255},
      {"stray NUL is escaped", std::string("\0", 1), errorLine("Unexpected input \\u0000"), 255},
  };
}

// Each case starts a new process, so nothing carries over from one row to the next.
TEST(ZorvihtrProtocol, RequestsAnswersAndExitStatus) {
  for (const ProtocolCase &c : protocolCases()) {
    SCOPED_TRACE(c.name);
    const testproc::Result r = testproc::run(ZORVIHTR_TESTNET_PATH, c.input);
    // The exit code has a meaning only if the process ended by itself, so this is settled first; a
    // failure here leaves the remaining cases unrun.
    ASSERT_FALSE(r.timedOut);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exitCode, c.status);
    expectAnswers(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// A request that never closes is refused once it passes 64 MiB, before the
// rest of its bytes are read.
TEST(ZorvihtrProtocol, OverlongRequestIsRefused) {
  std::string input = "{\"input\": \"";
  // The opening is 11 bytes, so the request reaches 67,108,864 + 16 + 11 = 67,108,891 bytes, just
  // past the limit, with no closing brace.
  input.append((size_t(64) << 20) + 16, '1');
  const testproc::Result r = testproc::run(ZORVIHTR_TESTNET_PATH, input);
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, errorLine("Error processing input request"));
}

// The shipped worker answers as its embedded network does in-process.
TEST(ZorvihtrProtocol, ShippedWorkerAnswersAsItsNetwork) {
  const std::vector<std::string> inks = {"[[[10,40],[12,30],[15,20],[18,30],[20,40]],[[13,31],[17,31]]]", "[]"};
  MXNetModel model(res_htrmodel_json, res_htrmodel_params, static_cast<int>(res_htrmodel_params_size),
                   res_htrmodel_dict, static_cast<int>(res_htrmodel_dict_size));
  std::string input, want;
  // One model takes the inks in the order in which the worker will read them, so both sides go
  // through the same sequence.
  for (const std::string &ink : inks) {
    HTRsample sample(ink.c_str());
    std::string text;
    float score = 0;
    model.classify(&sample, &text, &score);
    // The inks hold digits, commas and brackets, none of which needs escaping in JSON.
    input += "{\"input\": \"" + ink + "\"}\n";
    want += okLine(text, score);
  }
  // An unknown key is answered with an error without ending the worker, and the exit command then
  // gives status 0.
  input += "{\"foo\": \"\"}\n{\"exit\": \"\"}\n";
  want += errorLine("Missing input in request");
  const testproc::Result r = testproc::run(ZORVIHTR_PATH, input);
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exitCode, 0);
  expectAnswers(r.out, want);
  EXPECT_EQ(r.err, "");
}

} // namespace
