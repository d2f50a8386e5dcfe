// Counting of an evaluation: buckets, percentiles, answer kinds, and whole
// runs over a small InkML fixture against a stand-in worker that answers
// right, wrong, not at all, only when interrupted, or ends.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/data/dataset.h"
#include "tools/evaluate/evaluation.h"
#include "tools/evaluate/report.h"

namespace {

// Covers both halves of bucketing: reading the list of lower bounds, then sorting outcomes into
// rows by stroke count.
TEST(Report, Buckets) {
  std::vector<int> lows;
  std::string err;
  ASSERT_TRUE(evaluate::parse_buckets("1,2,3,5,8", &lows, &err)) << err;
  EXPECT_EQ(lows, (std::vector<int>{1, 2, 3, 5, 8}));
  // A list must be non-empty, with positive whole numbers that strictly rise and no empty items;
  // each entry breaks one of these rules.
  for (const char *bad : {"", "0,2", "3,2", "1,,2", "1,2,", "a", "2,2", "-1"})
    EXPECT_FALSE(evaluate::parse_buckets(bad, &lows, &err)) << bad;

  std::vector<evaluate::Outcome> outs;
  // With lower bounds 1, 2, 3, 5, 8, the counts 0 and 1 land in "1", 3 and 4 in "3-4", 7 in "5-7",
  // and 8 and 100 in "8+".
  for (int s : {0, 1, 3, 4, 7, 8, 100}) {
    evaluate::Outcome o;
    o.strokes = s;
    o.kind = "ok";
    o.peakKb = s * 1024;
    outs.push_back(o);
  }
  // Parsed again because the refused lists above were given the same vector, and the test does not
  // rely on what they left in it.
  ASSERT_TRUE(evaluate::parse_buckets("1,2,3,5,8", &lows, &err));
  std::vector<evaluate::Row> rows = evaluate::tally(outs, lows);
  std::vector<std::pair<std::string, int>> got;
  for (const evaluate::Row &r : rows)
    got.push_back({r.label, r.expressions});
  // No row for the empty bucket 2; counts below the first bucket join it.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{
                     {"1", 2}, {"3-4", 2}, {"5-7", 1}, {"8+", 2}, {"all", 7}}));
  // Row 3 is "8+", holding outcomes of 8 and 100 strokes; its peak is the larger of the two, not a
  // sum or an average.
  EXPECT_EQ(rows[3].peakKb, 100 * 1024);
  EXPECT_EQ(rows.back().kinds.at("ok"), 7);
}

// The percentile is a value from the list, at rank p times n rounded up in ascending order. For
// {3, 1} at 0.5 that is rank 1, giving 1 and not the midpoint 2. The descending input shows that
// callers need not sort, and an empty list gives 0.
TEST(Report, NearestRankPercentiles) {
  std::vector<double> v;
  for (int i = 100; i >= 1; i--)
    v.push_back(i);
  EXPECT_EQ(evaluate::percentile(v, 0.5), 50);
  EXPECT_EQ(evaluate::percentile(v, 0.95), 95);
  EXPECT_EQ(evaluate::percentile(v, 0.99), 99);
  EXPECT_EQ(evaluate::percentile({7}, 0.99), 7);
  EXPECT_EQ(evaluate::percentile({3, 1}, 0.5), 1);
  EXPECT_EQ(evaluate::percentile({}, 0.5), 0);
}

// Covers how one answer line is classed. An "editor" info adds a suffix to the kind, and two error
// messages have kinds of their own while others are plain "error". A line that is not complete
// JSON, or an ok without MathML, is "unreadable", even when its text reads like a known message.
TEST(Report, AnswerKinds) {
  struct Case {
    const char *answer, *kind, *mathml;
  } cases[] = {
      {R"({"status": "ok", "result": {"mathml": "<math><mi>x</mi></math>", "score": 1}})", "ok",
       "<math><mi>x</mi></math>"},
      {R"({"status": "ok", "result": {"mathml": "<math><mi mathvariant=\"normal\">x</mi></math>", "score": 0.5, "info": "editor"}})",
       "ok+editor", "<math><mi mathvariant=\"normal\">x</mi></math>"},
      {R"({"status": "warning", "warnings": ["Incomplete math expression"], "result": {"mathml": "<math/>", "score": 0.1}})",
       "warning", "<math/>"},
      {R"({"status": "error", "errors": ["Recognition interrupted"]})", "interrupted", ""},
      {R"({"status": "error", "errors": ["Could not recognize any expression"]})", "no expression",
       ""},
      {R"({"status": "error", "errors": ["Empty input"]})", "error", ""},
      {R"({"status": "ok", "result": {"score": 1}})", "unreadable", ""},
      {R"({"status": "ok", "result": {"mathml": "<math/>", "score": 1})", "unreadable", ""},
      {"Recognition interrupted", "unreadable", ""},
  };
  for (const Case &c : cases) {
    // Starts non-empty so that kinds without MathML must clear the string, not merely leave it
    // alone.
    std::string mathml = "stale";
    EXPECT_EQ(evaluate::answer_kind(c.answer, &mathml), c.kind) << c.answer;
    EXPECT_EQ(mathml, c.mathml) << c.answer;
  }
}

// The cells of the table row with the given label.
std::vector<std::string> row(const std::string &report, const std::string &label) {
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    // The prefix includes the bar after the label, so "1" cannot match a row labelled "10". The 4
    // counts the characters "| " and " |" around the label.
    if (line.compare(0, label.size() + 4, "| " + label + " |") != 0)
      continue;
    std::vector<std::string> cells;
    // p stays just after a bar and q finds the space before the next one. In "| 1 | 4 |", p = 1
    // and q = 3 give the cell "1", then p = 5 and q = 7 give "4". Cell 0 is therefore the label
    // itself.
    size_t p = 1;
    for (size_t q; (q = line.find(" |", p)) != std::string::npos; p = q + 2)
      cells.push_back(line.substr(p + 1, q - p - 1));
    return cells;
  }
  // An absent row gives an empty vector, so check the size or use at() before relying on a cell.
  return {};
}

evaluate::Options fixture_options() {
  evaluate::Options o;
  o.data = ZORVI_SOURCE_DIR "/tests/evaluate/fixture";
  o.split = "all";
  o.buckets = "1,2,3,4,5";
  o.worker = FAKE_WORKER_BIN;
  o.timeout = 2;  // generous: only the stand-in that waits for an interrupt reaches it
  return o;
}

TEST(Evaluation, CountsEveryKindOfAnswer) {
  std::string report, err;
  ASSERT_TRUE(evaluate::run_evaluation(fixture_options(), &report, &err)) << err;
  // Columns: strokes, expressions, exact, exact %, recall %, median, p95,
  // p99, peak MB, answers.
  std::vector<std::string> r1 = row(report, "1"), r2 = row(report, "2"), r3 = row(report, "3"),
                           r4 = row(report, "4"), r5 = row(report, "5+"), all = row(report, "all");
  ASSERT_EQ(r1.size(), 10u) << report;
  EXPECT_EQ((std::vector<std::string>{r1[1], r1[2], r1[3], r1[4], r1[9]}),
            (std::vector<std::string>{"1", "1", "100.0", "100.0", "ok 1"}));
  // x+1 against x+2: two of three symbols.
  EXPECT_EQ((std::vector<std::string>{r2[2], r2[4], r2[9]}),
            (std::vector<std::string>{"0", "66.7", "warning+editor 1"}));
  EXPECT_EQ((std::vector<std::string>{r3[2], r3[4], r3[9]}),
            (std::vector<std::string>{"0", "0.0", "no expression 1"}));
  // Answered only after the tool's interrupt, so no sooner than the timeout.
  EXPECT_EQ(r4[9], "interrupted 1");
  // The median column is in milliseconds, so the two-second timeout sets a floor of 2000.
  EXPECT_GE(std::stod(r4[5]), 2000);
  EXPECT_EQ(r5[9], "missing 1");
  EXPECT_EQ(r5[8], "-");
  // The total recall is taken over symbols, not averaged over rows: 3 matched of 7 is 42.9,
  // whereas the mean of the five row percentages would be 33.3.
  EXPECT_EQ((std::vector<std::string>{all[1], all[2], all[4], all[9]}),
            (std::vector<std::string>{
                "5", "1", "42.9",
                "interrupted 1, missing 1, no expression 1, ok 1, warning+editor 1"}));

  // The worker that ended is started again when an expression follows it.
  tooldata::Dataset data;
  // Loaded here only to learn the order of the expressions, validation before train, because the
  // expected number of worker starts depends on it.
  ASSERT_TRUE(tooldata::load_dataset(ZORVI_SOURCE_DIR "/tests/evaluate/fixture", &data));
  std::vector<std::string> order;
  for (auto *side : {&data.validation, &data.train})
    for (const auto &e : *side)
      order.push_back(e.file);
  // If the five-stroke ink comes last, nothing follows the worker's exit and one start is enough;
  // otherwise a second start is needed.
  bool crashLast = order.back() == "strokes5.inkml";
  EXPECT_NE(report.find(std::string("started ") + (crashLast ? "1" : "2") +
                        " times, ended on its own 1 times; 1 interrupts sent"),
            std::string::npos)
      << report;
}

TEST(Evaluation, LimitAndRefusals) {
  evaluate::Options o = fixture_options();
  o.limit = 2;
  std::string report, err;
  ASSERT_TRUE(evaluate::run_evaluation(o, &report, &err)) << err;
  // Cell 1 is the number of expressions, which the limit must cap at 2.
  EXPECT_EQ(row(report, "all").at(1), "2");

  // Each entry spoils one option and names a fragment that the error message must contain.
  struct Bad {
    void (*change)(evaluate::Options *);
    const char *error;
  } bad[] = {
      {[](evaluate::Options *x) { x->data = ZORVI_SOURCE_DIR "/tests/evaluate/none"; },
       "no InkML files"},
      {[](evaluate::Options *x) { x->worker = ZORVI_SOURCE_DIR "/tests/evaluate/none"; },
       "did not start"},
      {[](evaluate::Options *x) { x->split = "test"; }, "split"},
      {[](evaluate::Options *x) { x->buckets = "3,1"; }, "rise"},
      {[](evaluate::Options *x) { x->timeout = 0; }, "timeout"},
  };
  for (const Bad &b : bad) {
    // Fresh options keep one spoiled setting from carrying into the next case.
    evaluate::Options x = fixture_options();
    b.change(&x);
    // Cleared so that an earlier message cannot satisfy this case's check.
    err.clear();
    EXPECT_FALSE(evaluate::run_evaluation(x, &report, &err));
    EXPECT_NE(err.find(b.error), std::string::npos) << err;
  }
}

} // namespace
