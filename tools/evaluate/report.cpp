/*
 * Turns raw answer lines of an evaluation run into a Markdown table. An answer line is first
 * reduced to a kind and its MathML; the caller puts the kind into an Outcome. tally() then sorts
 * the outcomes into the buckets whose lower bounds parse_buckets() read, and format_table() prints
 * the resulting rows, taking latencies from the seconds kept in the rows. No state is shared
 * between the functions, but tally() relies on the strictly rising bounds that parse_buckets()
 * enforces.
 */
#include "tools/evaluate/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <picojson.h>

namespace evaluate {

std::string answer_kind(const std::string &answer, std::string *mathml) {
  // Cleared first, so every kind without a result leaves the string empty rather than holding an
  // earlier answer's MathML.
  mathml->clear();
  picojson::value v;
  std::string err = picojson::parse(v, answer);
  if (!err.empty() || !v.is<picojson::object>())
    return "unreadable";
  const picojson::object &o = v.get<picojson::object>();
  auto status = o.find("status");
  if (status == o.end() || !status->second.is<std::string>())
    return "unreadable";
  const std::string &s = status->second.get<std::string>();
  if (s == "ok" || s == "warning") {
    auto r = o.find("result");
    if (r == o.end() || !r->second.is<picojson::object>())
      return "unreadable";
    const picojson::object &res = r->second.get<picojson::object>();
    auto m = res.find("mathml");
    if (m == res.end() || !m->second.is<std::string>())
      return "unreadable";
    *mathml = m->second.get<std::string>();
    // Only the presence of "info" counts, not its value: status "warning" with it gives
    // "warning+editor".
    return res.count("info") ? s + "+editor" : s;
  }
  if (s != "error")
    return "unreadable";
  auto errors = o.find("errors");
  if (errors != o.end() && errors->second.is<picojson::array>()) {
    // The first message that matches decides; entries that are not strings are passed over, and a
    // list without a match ends as plain "error".
    for (const picojson::value &e : errors->second.get<picojson::array>()) {
      if (!e.is<std::string>())
        continue;
      if (e.get<std::string>() == "Recognition interrupted")
        return "interrupted";
      if (e.get<std::string>() == "Could not recognize any expression")
        return "no expression";
    }
  }
  return "error";
}

bool parse_buckets(const std::string &text, std::vector<int> *lows, std::string *error) {
  lows->clear();
  size_t i = 0;
  // The <= lets a trailing comma yield one last empty item, which is rejected: in "1," the second
  // round starts at i = 2 = size. Empty text fails the same way.
  while (i <= text.size()) {
    size_t comma = text.find(',', i);
    if (comma == std::string::npos)
      comma = text.size();
    std::string item = text.substr(i, comma - i);
    char *end = nullptr;
    // An empty item skips strtol and leaves end null, so the check below must test item.empty()
    // before it reads *end. Overflowing numbers come back as LONG_MAX or LONG_MIN and fail the
    // range test.
    long v = item.empty() ? 0 : strtol(item.c_str(), &end, 10);
    if (item.empty() || *end || v < 1 || v > 1000000) {
      *error = "bucket \"" + item + "\" is not a stroke count of at least 1";
      return false;
    }
    if (!lows->empty() && v <= lows->back()) {
      *error = "buckets must rise: " + item + " after " + std::to_string(lows->back());
      return false;
    }
    lows->push_back((int)v);
    i = comma + 1;
  }
  return true;
}

namespace {

void add(Row *r, const Outcome &o) {
  r->expressions++;
  r->exact += o.exact ? 1 : 0;
  r->truthSymbols += o.truthSymbols;
  r->matchedSymbols += o.matchedSymbols;
  r->seconds.push_back(o.seconds);
  r->peakKb = std::max(r->peakKb, o.peakKb);
  r->kinds[o.kind]++;
}

// A bucket reaches up to one below the next bound, and the last is open: bounds 3,5,8 give "3-4",
// "5-7" and "8+".
std::string label(const std::vector<int> &lows, size_t b) {
  if (b + 1 == lows.size())
    return std::to_string(lows[b]) + "+";
  if (lows[b + 1] == lows[b] + 1)
    return std::to_string(lows[b]);
  return std::to_string(lows[b]) + "-" + std::to_string(lows[b + 1] - 1);
}

} // namespace

std::vector<Row> tally(const std::vector<Outcome> &outcomes, const std::vector<int> &lows) {
  std::vector<Row> buckets(lows.size());
  for (size_t b = 0; b < lows.size(); b++)
    buckets[b].label = label(lows, b);
  Row all;
  all.label = "all";
  for (const Outcome &o : outcomes) {
    size_t b = 0;
    // Stops at the last bound not above the count: with 1,2,3,5,8 and 6 strokes, b ends at 3, the
    // bucket "5-7".
    while (b + 1 < lows.size() && o.strokes >= lows[b + 1])
      b++;
    if (!buckets.empty())
      add(&buckets[b], o);
    add(&all, o);
  }
  std::vector<Row> rows;
  for (Row &r : buckets)
    if (r.expressions)
      rows.push_back(std::move(r));
  rows.push_back(std::move(all));
  return rows;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  // With 4 values, p = 0.5 gives rank 2 and p = 0.95 gives ceil(3.8) = 4, the largest. Ranks start
  // at 1, hence the index rank - 1.
  size_t rank = (size_t)std::ceil(p * (double)values.size());
  if (rank < 1)
    rank = 1;
  if (rank > values.size())
    rank = values.size();
  return values[rank - 1];
}

std::string format_table(const std::vector<Row> &rows, const std::string &counted) {
  std::string out = "| " + counted + " | expressions | exact | exact % | symbol recall % | median ms | "
                    "p95 ms | p99 ms | peak MB | answers |\n"
                    "|---|---|---|---|---|---|---|---|---|---|\n";
  char buf[512];
  for (const Row &r : rows) {
    double exactPct = r.expressions ? 100.0 * r.exact / r.expressions : 0;
    double recall = r.truthSymbols ? 100.0 * r.matchedSymbols / r.truthSymbols : 0;
    // Adding 512 rounds to the nearest MB: 1535 KB prints 1 and 1536 KB prints 2. A negative peak
    // means that no outcome in the row had a measurement.
    std::string peak = r.peakKb < 0 ? "-" : std::to_string((r.peakKb + 512) / 1024);
    snprintf(buf, sizeof buf, "| %s | %d | %d | %.1f | %.1f | %.0f | %.0f | %.0f | %s | ",
             r.label.c_str(), r.expressions, r.exact, exactPct, recall,
             1000 * percentile(r.seconds, 0.5), 1000 * percentile(r.seconds, 0.95),
             1000 * percentile(r.seconds, 0.99), peak.c_str());
    out += buf;
    bool first = true;
    for (const auto &k : r.kinds) {
      out += (first ? "" : ", ") + k.first + " " + std::to_string(k.second);
      first = false;
    }
    out += " |\n";
  }
  return out;
}

} // namespace evaluate
