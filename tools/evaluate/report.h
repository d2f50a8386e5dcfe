// Counting of an evaluation run: one outcome per expression, tallied by
// stroke-count bucket and printed as a table.
#ifndef ZORVI_EVALUATE_REPORT_H
#define ZORVI_EVALUATE_REPORT_H

#include <map>
#include <string>
#include <vector>

namespace evaluate {

// What happened to one expression.
struct Outcome {
  int strokes = 0;         // what the buckets count: strokes, or truth symbols
  std::string kind;        // answer_kind() of the answer, or "missing"
  bool exact = false;      // canonical forms of answer and truth equal
  int truthSymbols = 0;
  int matchedSymbols = 0;  // truth symbols found in the answer
  double seconds = 0;      // request written -> answer line read
  long peakKb = -1;        // worker's peak resident memory for this request
};

// Kind of an answer line: "ok", "warning" (either with "+editor" when the
// result carries "info"), "no expression", "interrupted", "error" (any
// other error answer) or "unreadable" (not a JSON object with a status).
// The MathML of an ok or warning answer goes to *mathml.
std::string answer_kind(const std::string &answer, std::string *mathml);

// Stroke-count buckets given by their lowest counts, ascending, e.g.
// "1,2,3,5,8": 1, 2, 3-4, 5-7, 8+. False (with *error) on anything else.
bool parse_buckets(const std::string &text, std::vector<int> *lows, std::string *error);

struct Row {
  std::string label;
  int expressions = 0, exact = 0, truthSymbols = 0, matchedSymbols = 0;
  std::vector<double> seconds;
  long peakKb = -1;
  std::map<std::string, int> kinds;
};

// One row per bucket that holds an expression, in bucket order, then the
// row "all". Counts below the first bucket go to the first one.
std::vector<Row> tally(const std::vector<Outcome> &outcomes, const std::vector<int> &lows);

// Nearest-rank percentile (0 < p <= 1) of the values; 0 when there are none.
double percentile(std::vector<double> values, double p);

// The rows as a Markdown table: expressions, exact matches, symbol recall,
// median, 95th and 99th percentile latency, peak memory, answer kinds. The
// first column is headed by what the buckets count.
std::string format_table(const std::vector<Row> &rows, const std::string &counted = "strokes");

} // namespace evaluate

#endif
