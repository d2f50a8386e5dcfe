// Runs the recognizer over the handwritten expressions of an InkML folder,
// each sent as the ink text of a request, and reports by stroke count the
// exact matches of the canonical form (README.md), the symbol recall, the
// kinds of answer and the recognition time.
//
//   zorvi_evaluate [--all] [--max N] [folder]
//
// Without --all only the validation writers' expressions are used; folder
// defaults to the unpacked training data.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <picojson.h>

#include "math/parser/meparser.h"
#include "math/sample/sample_online.h"
#include "math/service/handconfig_online.h"
#include "tools/data/dataset.h"
#include "tools/evaluate/canonical.h"

namespace {

struct Bucket {
  int expressions = 0, exact = 0, truthSymbols = 0, matchedSymbols = 0;
  std::map<std::string, int> kinds;
  std::vector<double> seconds;
  void add(const Bucket &o) {
    expressions += o.expressions;
    exact += o.exact;
    truthSymbols += o.truthSymbols;
    matchedSymbols += o.matchedSymbols;
    for (auto &k : o.kinds)
      kinds[k.first] += k.second;
    seconds.insert(seconds.end(), o.seconds.begin(), o.seconds.end());
  }
};

// Kind of an answer line and, for ok and warning answers, its MathML.
std::string answer_kind(const std::string &answer, std::string *mathml) {
  picojson::value v;
  std::string err = picojson::parse(v, answer);
  if (!err.empty() || !v.is<picojson::object>())
    return "unreadable";
  const picojson::object &o = v.get<picojson::object>();
  auto status = o.find("status");
  if (status == o.end() || !status->second.is<std::string>())
    return "unreadable";
  std::string s = status->second.get<std::string>();
  if (s == "ok" || s == "warning") {
    auto r = o.find("result");
    if (r != o.end() && r->second.is<picojson::object>()) {
      const picojson::object &res = r->second.get<picojson::object>();
      auto m = res.find("mathml");
      if (m != res.end() && m->second.is<std::string>())
        *mathml = m->second.get<std::string>();
      if (res.count("info"))
        s += "+editor";
    }
    return s;
  }
  if (answer.find("Recognition interrupted") != std::string::npos)
    return "interrupted";
  if (answer.find("Could not recognize any expression") != std::string::npos)
    return "no expression";
  return "error";
}

double median(std::vector<double> v) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void print_row(const char *label, const Bucket &b) {
  double n = b.expressions ? b.expressions : 1;
  double t = b.truthSymbols ? b.truthSymbols : 1;
  printf("%-8s %6d %8.1f %8.1f %10.3f  ", label, b.expressions, 100.0 * b.exact / n,
         100.0 * b.matchedSymbols / t, median(b.seconds));
  for (auto &k : b.kinds)
    printf(" %s=%d", k.first.c_str(), k.second);
  printf("\n");
}

} // namespace

int main(int argc, char **argv) {
  bool all = false;
  int maxExpressions = -1;
  std::string dir = tooldata::expression_dir();
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--all"))
      all = true;
    else if (!strcmp(argv[i], "--max") && i + 1 < argc)
      maxExpressions = atoi(argv[++i]);
    else
      dir = argv[i];
  }
  tooldata::Dataset data;
  if (!tooldata::load_dataset(dir, &data)) {
    fprintf(stderr, "no InkML files in %s\n", dir.c_str());
    return 1;
  }
  std::vector<const tooldata::Expression *> set;
  for (const auto &e : data.validation)
    set.push_back(&e);
  if (all)
    for (const auto &e : data.train)
      set.push_back(&e);
  if (maxExpressions >= 0 && (int)set.size() > maxExpressions)
    set.resize(maxExpressions);

  HandConfigOnline config;
  config.runResources();
  meParser parser;
  std::map<std::string, std::string> classes;
  if (config.mainGrammar)
    classes = evaluate::fragment_classes(config.mainGrammar);

  std::map<int, Bucket> byStrokes;
  for (const tooldata::Expression *e : set) {
    int strokes = (int)e->traces.size();
    Bucket &b = byStrokes[strokes];
    evaluate::Canonical truth = evaluate::canonical_truth(*e);
    std::string ink = tooldata::expression_ink_text(*e);
    auto start = std::chrono::steady_clock::now();
    SampleOnline sample(ink.c_str());
    std::string answer;
    parser.parse_me(&config, &sample, &answer);
    b.seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::string mathml;
    std::string kind = answer_kind(answer, &mathml);
    b.kinds[kind]++;
    b.expressions++;
    b.truthSymbols += (int)truth.symbols.size();
    evaluate::Canonical got;
    if (!mathml.empty() && evaluate::canonical_answer(mathml, classes, &got)) {
      b.matchedSymbols += evaluate::matched_symbols(truth, got);
      if (got.text == truth.text)
        b.exact++;
    }
  }

  printf("%s: %zu expressions (%s)\n", dir.c_str(), set.size(),
         all ? "all writers" : "validation writers");
  printf("%-8s %6s %8s %8s %10s   answers\n", "strokes", "n", "exact%", "recall%", "median s");
  Bucket small, total;
  for (auto &kv : byStrokes) {
    print_row(std::to_string(kv.first).c_str(), kv.second);
    if (kv.first < 12)
      small.add(kv.second);
    total.add(kv.second);
  }
  print_row("<12", small);
  print_row("all", total);
  return 0;
}
