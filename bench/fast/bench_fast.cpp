// Whole recognitions of 12 to 80 strokes (the structure-driven parse) over
// the shipped main grammar, with the test fixture's models (scripted
// readings, prototype spatial model): one line of symbols and operators with
// raised scripts, or lines of twelve strokes stacked. Until trained models
// ship, this measures the parse itself, not the networks.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>
#include <vector>

#include "../../tests/fast/fast_fixture.h"
#include "platform/resource.h"

ZORVI_RESOURCE(grammar);

namespace {

std::vector<std::string> classNames() {
  HandConfigOnline c;
  return c.claseNames;
}

// Stroke i of a line: a symbol, every fourth a "+", every sixth a raised
// script of the stroke before it.
void line(int count, int y0, std::vector<std::vector<int>> *boxes,
          std::vector<const char *> *classes) {
  static const char *letters[] = {"x", "a", "2", "b", "3", "n"};
  for (int i = 0; i < count; i++) {
    int x = i * 130;
    if (i % 6 == 5) {
      boxes->push_back({x - 20, y0 - 40, x + 30, y0 + 19});
      classes->push_back("2");
    } else {
      boxes->push_back({x, y0, x + 99, y0 + 99});
      classes->push_back(i % 4 == 3 ? "+" : letters[i % 6]);
    }
  }
}

void BM_LargeRecognition(benchmark::State &state) {
  int n = (int)state.range(0);
  bool lines = state.range(1) != 0;
  std::vector<std::vector<int>> boxes;
  std::vector<const char *> classes;
  if (lines)
    for (int l = 0; l * 12 < n; l++)
      line(std::min(12, n - l * 12), l * 300, &boxes, &classes);
  else
    line(n, 0, &boxes, &classes);
  ParserModels m(res_grammar, classNames(), 0.9f);
  for (size_t i = 0; i < classes.size(); i++) {
    m.symrec->say({(int)i}, {{classes[i], 0.8f}, {"x", 0.1f}});
    if (i > 0)
      m.symrec->say({(int)i - 1, (int)i}, {{"equal", 0.2f}, {"k", 0.1f}});
  }
  meParser parser;
  std::string out;
  for (auto _ : state) {
    InkSample s(boxStrokes(boxes));
    parser.parse_me(&m.config, &s, &out);
    benchmark::DoNotOptimize(out);
  }
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  state.counters["peak_KiB"] = (double)u.ru_maxrss;
  state.counters["ok"] = out.compare(0, 13, "{\"status\": \"o") == 0;
}

BENCHMARK(BM_LargeRecognition)
    ->ArgsProduct({{12, 16, 17, 24, 40, 60, 80}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace
