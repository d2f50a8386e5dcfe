// The shipped models recognize simple drawn expressions end to end through the
// worker, and start-up writes nothing on standard error.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/run_process.h"

namespace {

// The ink text goes in unescaped, which works because it holds only digits, points, commas and
// brackets. The request has no "input-type" member, as ink requests need none here.
std::string request(const std::string &ink) { return "{\"input\": \"" + ink + "\"}"; }

// Answer without its score, which moves whenever the models are retrained.
std::string withoutScore(const std::string &answer) {
  size_t s = answer.find(", \"score\": ");
  if (s == std::string::npos) return answer;
  // The marker is 11 characters long, so the search starts at the number itself. The "," or "}"
  // that ends the number is kept, so {"a": 1, "score": -3.5} becomes {"a": 1}.
  size_t e = answer.find_first_of(",}", s + 11);
  return answer.substr(0, s) + answer.substr(e);
}

TEST(ShippedModels, DrawnExpressionsAreRecognized) {
  struct Case {
    const char *name;
    std::string ink, mathml;
  } cases[] = {
      {"1+2", "[[[20.0,10.0],[20.0,21.4],[20.0,32.9],[20.0,44.3],[20.0,55.7],[20.0,67.1],[20.0,78.6],[20.0,90.0]],[[50.0,50.0],[57.1,50.0],[64.3,50.0],[71.4,50.0],[78.6,50.0],[85.7,50.0],[92.9,50.0],[100.0,50.0]],[[75.0,25.0],[75.0,32.1],[75.0,39.3],[75.0,46.4],[75.0,53.6],[75.0,60.7],[75.0,67.9],[75.0,75.0]],[[123.0,28.0],[132.0,13.0],[150.0,10],[168.0,16.0],[171.0,31.0],[156.0,46.0],[138.0,61.0],[120,70],[150.0,70],[180,70]]]", "<math><mn>1</mn><mo>+</mo><mn>2</mn></math>"},
      {"x squared", "[[[10.0,40.0],[15.7,47.1],[21.4,54.3],[27.1,61.4],[32.9,68.6],[38.6,75.7],[44.3,82.9],[50.0,90.0]],[[50.0,40.0],[44.3,47.1],[38.6,54.3],[32.9,61.4],[27.1,68.6],[21.4,75.7],[15.7,82.9],[10.0,90.0]],[[61.2,17.5],[65.0,11.2],[72.5,10],[80.0,12.5],[81.2,18.8],[75.0,25.0],[67.5,31.2],[60,35],[72.5,35],[85,35]]]", "<math><msup><mi>x</mi><mn>2</mn></msup></math>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testproc::Result r = testproc::run(ZORVIHAND_BIN, request(c.ink));
    // A timeout leaves the whole test, so the cases after it do not run; the EXPECT checks below
    // let the loop go on.
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // The whole answer is compared, including its closing line feed, so an extra member or a
    // second line fails too.
    EXPECT_EQ(withoutScore(r.out), "{\"status\": \"ok\", \"result\": {\"mathml\": \"" + c.mathml + "\"}}\n");
  }
}

} // namespace
