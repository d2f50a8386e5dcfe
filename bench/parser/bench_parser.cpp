// Whole recognitions by stroke count over the shipped main grammar, with
// the test fixture's models (a scripted classifier that proposes several
// classes per stroke and per neighbouring pair), and the time an interrupt
// takes to end a running recognition. Until trained models ship, this
// measures the parse itself, not the networks.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/parser/parser_fixture.h"
#include "platform/resource.h"

ZORVI_RESOURCE(grammar);

namespace {

std::vector<std::string> classNames() {
  HandConfigOnline c;
  return c.claseNames;
}

// A row of n strokes: symbols, with every third one raised as a script.
std::vector<std::vector<int>> rowBoxes(int n) {
  std::vector<std::vector<int>> boxes;
  for (int i = 0; i < n; i++) {
    int x = i * 130;
    if (i % 3 == 2)
      boxes.push_back({x - 20, -40, x + 30, 19});
    else
      boxes.push_back({x, 0, x + 99, 99});
  }
  return boxes;
}

// Ten readings per stroke and per neighbouring pair, as the classifier's
// n-best lists give them.
void script(ParserModels &m, int n) {
  const std::vector<std::pair<const char *, float>> singles[3] = {
      {{"x", 0.5f}, {"2", 0.2f}, {"a", 0.1f}, {"+", 0.08f}, {"n", 0.05f}, {"y", 0.02f},
       {"1", 0.015f}, {"\\alpha", 0.012f}, {"z", 0.011f}, {"c", 0.011f}},
      {{"+", 0.6f}, {"t", 0.2f}, {"x", 0.1f}, {"4", 0.05f}, {"f", 0.02f}, {"-", 0.015f},
       {"y", 0.012f}, {"k", 0.011f}, {"1", 0.011f}, {"i", 0.011f}},
      {{"2", 0.7f}, {"z", 0.15f}, {"3", 0.1f}, {"a", 0.02f}, {"q", 0.015f}, {"9", 0.013f},
       {"7", 0.012f}, {"d", 0.011f}, {"5", 0.011f}, {"b", 0.011f}},
  };
  for (int i = 0; i < n; i++) {
    m.symrec->say({i}, singles[i % 3]);
    if (i > 0)
      m.symrec->say({i - 1, i}, {{"equal", 0.2f}, {"k", 0.1f}, {"\\pi", 0.05f}, {"x", 0.04f},
                                 {"4", 0.03f}, {"H", 0.02f}, {"t", 0.015f}, {"+", 0.012f},
                                 {"X", 0.011f}, {"f", 0.011f}});
  }
}

long peakKiB() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_Recognition(benchmark::State &state) {
  int n = (int)state.range(0);
  ParserModels m(res_grammar, classNames());
  script(m, n);
  meParser parser;
  std::string out;
  for (auto _ : state) {
    PointSample s(boxStrokes(rowBoxes(n)));
    parser.parse_me(&m.config, &s, &out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["peak_KiB"] = (double)peakKiB();
  state.counters["ok"] = out.compare(0, 13, "{\"status\": \"o") == 0 ||
                         out.compare(0, 13, "{\"status\": \"w") == 0;
}

double p95(const std::vector<double> &v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[(size_t)(0.95 * (double)(s.size() - 1) + 0.5)];
}

BENCHMARK(BM_Recognition)
    ->DenseRange(2, 11, 3)
    ->Repetitions(9)
    ->ComputeStatistics("p95", p95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Time from interrupt() to the end of parse_me, the interrupt sent 20 ms
// into a recognition of 14 strokes.
void BM_InterruptLatency(benchmark::State &state) {
  int n = 14;
  ParserModels m(res_grammar, classNames());
  script(m, n);
  meParser parser;
  std::string out;
  for (auto _ : state) {
    PointSample s(boxStrokes(rowBoxes(n)));
    std::atomic<bool> done(false);
    std::chrono::steady_clock::time_point end;
    std::thread worker([&] {
      parser.parse_me(&m.config, &s, &out);
      end = std::chrono::steady_clock::now();
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto start = std::chrono::steady_clock::now();
    parser.interrupt();
    worker.join();
    double seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(seconds > 0 ? seconds : 0);
  }
  state.counters["interrupted"] =
      out == "{\"status\": \"error\", \"errors\": [\"Recognition interrupted\"]}";
}

BENCHMARK(BM_InterruptLatency)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
