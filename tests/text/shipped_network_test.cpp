// The shipped text-line network reads handwriting of contributors it was
// never trained on: validation lines (tools/htr_train/fixture.py) sent to the
// zorvihtr worker as a host sends them.
#include "tests/common/run_process.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

size_t editDistance(const std::string &a, const std::string &b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++)
    row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

TEST(ShippedTextNetwork, ReadsValidationLines) {
  std::ifstream in(ZORVI_SOURCE_DIR "/tests/text/data/validation_lines.jsonl");
  ASSERT_TRUE(in) << "fixture missing";
  std::vector<std::string> truths;
  std::string request, line;
  while (std::getline(in, line)) {
    picojson::value v;
    ASSERT_EQ(picojson::parse(v, line), "");
    truths.push_back(v.get("text").get<std::string>());
    request += picojson::value(picojson::object{{"input", v.get("ink")}}).serialize() + "\n";
  }
  ASSERT_FALSE(truths.empty());
  request += "{\"exit\": \"\"}\n";

  const testproc::Result r = testproc::run(ZORVIHTR_PATH, request);
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  std::istringstream answers(r.out);
  size_t errors = 0, chars = 0;
  std::string readings;
  for (const std::string &truth : truths) {
    ASSERT_TRUE(std::getline(answers, line)) << "no answer for \"" << truth << "\"";
    picojson::value v;
    ASSERT_EQ(picojson::parse(v, line), "") << line;
    ASSERT_EQ(v.get("status").to_str(), "ok") << line;
    const std::string text = v.get("result").get("text").to_str();
    errors += editDistance(text, truth);
    chars += truth.size();
    readings += "\n  \"" + truth + "\" read as \"" + text + "\"";
  }
  // An untrained network answers nothing (every character an error).
  EXPECT_LT(double(errors) / double(chars), CER_LIMIT) << errors << " errors in " << chars << readings;
}

} // namespace
