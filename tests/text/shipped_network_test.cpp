// The shipped text-line network reads handwriting of contributors it was
// never trained on: validation lines (tools/htr_train/fixture.py) sent to the
// zorvihtr worker as a host sends them.
#include "tests/common/run_process.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

struct Answer {
  std::string text, score;
};

// The fixture's lines: truths and ink texts.
void readFixture(std::vector<std::string> *truths, std::vector<std::string> *inks) {
  std::ifstream in(ZORVI_SOURCE_DIR "/tests/text/data/validation_lines.jsonl");
  ASSERT_TRUE(in) << "fixture missing";
  std::string line;
  while (std::getline(in, line)) {
    picojson::value v;
    ASSERT_EQ(picojson::parse(v, line), "");
    truths->push_back(v.get("text").get<std::string>());
    inks->push_back(v.get("ink").get<std::string>());
  }
  ASSERT_FALSE(truths->empty());
}

// Sends every ink to one worker, as a host does, and collects the answers.
void readInks(const std::vector<std::string> &inks, std::vector<Answer> *answers) {
  std::string request;
  for (const std::string &ink : inks)
    request += picojson::value(picojson::object{{"input", picojson::value(ink)}}).serialize() + "\n";
  request += "{\"exit\": \"\"}\n";
  const testproc::Result r = testproc::run(ZORVIHTR_PATH, request);
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  std::istringstream lines(r.out);
  std::string line;
  for (size_t i = 0; i < inks.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << "no answer for ink " << i;
    picojson::value v;
    ASSERT_EQ(picojson::parse(v, line), "") << line;
    ASSERT_EQ(v.get("status").to_str(), "ok") << line;
    answers->push_back({v.get("result").get("text").to_str(), v.get("result").get("score").to_str()});
  }
}

// Character errors over all lines; an untrained network answers nothing
// (every character an error).
void expectReadable(const std::vector<std::string> &truths, const std::vector<Answer> &answers) {
  size_t errors = 0, chars = 0;
  std::string readings;
  for (size_t i = 0; i < truths.size(); ++i) {
    errors += editDistance(answers[i].text, truths[i]);
    chars += truths[i].size();
    readings += "\n  \"" + truths[i] + "\" read as \"" + answers[i].text + "\"";
  }
  EXPECT_LT(double(errors) / double(chars), CER_LIMIT) << errors << " errors in " << chars << readings;
}

// The ink with every coordinate, as the worker reads it (a float), times
// 2^-k, written out exactly: the same line sent in other units.
std::string scaledInk(const std::string &ink, int k) {
  std::string out;
  char buf[128];
  for (size_t i = 0; i < ink.size();) {
    size_t j = i;
    while (j < ink.size() && (std::isdigit(static_cast<unsigned char>(ink[j])) || ink[j] == '-' || ink[j] == '.')) ++j;
    if (j == i) {
      out += ink[i++];
      continue;
    }
    const float v = std::strtof(ink.substr(i, j - i).c_str(), nullptr);
    std::snprintf(buf, sizeof buf, "%.60f", std::ldexp(static_cast<double>(v), -k));
    out += buf;
    i = j;
  }
  return out;
}

TEST(ShippedTextNetwork, ReadsValidationLines) {
  std::vector<std::string> truths, inks;
  readFixture(&truths, &inks);
  std::vector<Answer> answers;
  readInks(inks, &answers);
  ASSERT_EQ(answers.size(), truths.size());
  expectReadable(truths, answers);
}

// Hosts send ink in their own units, often a fraction of a unit high: the
// lines scaled to heights of 0.3 to 0.8 units and to a thousandth of
// that read as well as in the units they were written in, and the same at
// both sizes.
TEST(ShippedTextNetwork, ReadsLinesInSmallUnits) {
  std::vector<std::string> truths, inks;
  readFixture(&truths, &inks);
  std::vector<std::string> small, smaller;
  for (const std::string &ink : inks) {
    small.push_back(scaledInk(ink, 9));
    smaller.push_back(scaledInk(ink, 19));
  }
  std::vector<Answer> a, b;
  readInks(small, &a);
  readInks(smaller, &b);
  ASSERT_EQ(a.size(), truths.size());
  ASSERT_EQ(b.size(), truths.size());
  expectReadable(truths, a);
  for (size_t i = 0; i < truths.size(); ++i) {
    EXPECT_EQ(a[i].text, b[i].text) << truths[i];
    EXPECT_EQ(a[i].score, b[i].score) << truths[i];
  }
}

} // namespace
