// The shipped models recognize small printed expressions sent as PNG
// requests end to end through the worker. The requests were rendered by
// zorvi_printed_requests (tools/evaluate/README.md) and are kept as text,
// since the test machines have no fonts.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <picojson.h>

#include "tests/common/run_process.h"

namespace {

struct PrintedCase {
  std::string name, mathml, input;
};

std::vector<PrintedCase> loadCases() {
  std::vector<PrintedCase> cases;
  std::ifstream in(std::string(ZORVI_SOURCE_DIR) + "/tests/recognition/data/printed_requests.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    picojson::value v;
    std::string err = picojson::parse(v, line);
    if (!err.empty() || !v.is<picojson::object>()) {
      ADD_FAILURE() << "unreadable fixture line: " << err;
      continue;
    }
    const picojson::value &request = v.get("request");
    if (!v.get("name").is<std::string>() || !v.get("mathml").is<std::string>() ||
        !request.is<picojson::object>() || !request.get("input").is<std::string>() ||
        request.get("input-type").to_str() != "image/png;base64") {
      ADD_FAILURE() << "fixture line without name, mathml or PNG request";
      continue;
    }
    cases.push_back({v.get("name").get<std::string>(), v.get("mathml").get<std::string>(),
                     request.get("input").get<std::string>()});
  }
  return cases;
}

std::string request(const std::string &png) {
  return "{\"input\": \"" + png + "\", \"input-type\": \"image/png;base64\"}";
}

// Answer without its score, which moves whenever the models are retrained.
std::string withoutScore(const std::string &answer) {
  size_t s = answer.find(", \"score\": ");
  if (s == std::string::npos) return answer;
  size_t e = answer.find_first_of(",}", s + 11);
  return answer.substr(0, s) + answer.substr(e);
}

void expectRecognized(const PrintedCase &c) {
  SCOPED_TRACE(c.name);
  testproc::Result r = testproc::run(ZORVIHAND_BIN, request(c.input));
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(withoutScore(r.out),
            "{\"status\": \"ok\", \"result\": {\"mathml\": \"" + c.mathml + "\"}}\n");
}

TEST(ShippedModels, PrintedExpressionsAreRecognized) {
  std::vector<PrintedCase> cases = loadCases();
  std::vector<std::string> names;
  for (const PrintedCase &c : cases) {
    names.push_back(c.name);
    expectRecognized(c);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"row", "fraction", "script", "root"}));
}

} // namespace
