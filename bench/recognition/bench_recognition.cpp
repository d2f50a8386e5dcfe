// Whole recognitions through the worker program, as a host sees them: one
// long-lived zorvihand over pipes, a request of n strokes written, its
// answer line read. Reports by stroke count the median and 95th percentile
// latency and the worker's peak resident memory during those requests; the
// time from an "interrupt" written during a long recognition to its
// "Recognition interrupted" answer; and the worker's start-up.
//
// The ink is drawn here: a row of symbol-like strokes (bars, loops, hooks,
// dashes, with every fourth one raised as a script), about 100 units high.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/recognition/worker_session.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Nearest-rank percentile.
double rank(std::vector<double> v, double p) {
  if (v.empty())
    return 0;
  size_t k = (size_t)std::ceil(p * (double)v.size());
  k = std::min(std::max<size_t>(k, 1), v.size()) - 1;
  std::nth_element(v.begin(), v.begin() + (long)k, v.end());
  return v[k];
}

// Ink text of n strokes.
std::string ink(int n) {
  uint32_t seed = 12345u + (uint32_t)n;
  auto jitter = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return (int)((seed >> 16) % 5) - 2;
  };
  std::string out = "[";
  for (int s = 0; s < n; s++) {
    int x0 = 20 + s * 70, y0 = 100;
    int size = 100;
    if (s % 4 == 3) {  // a script: smaller, raised
      x0 -= 20;
      y0 = 40;
      size = 55;
    }
    std::vector<std::pair<int, int>> pts;
    const double pi = 3.14159265358979;
    switch (s % 4 == 3 ? 1 : s % 5) {
    case 0:  // bar
    case 4:
      for (int i = 0; i <= 20; i++)
        pts.push_back({x0 + size / 4 + i / 5, y0 - size / 2 + i * size / 20});
      break;
    case 1:  // loop
      for (int i = 0; i <= 32; i++) {
        double a = 2 * pi * i / 32;
        pts.push_back({x0 + size / 4 + (int)(size / 4 * std::sin(a)),
                       y0 - (int)(size / 2 * std::cos(a))});
      }
      break;
    case 2:  // hook
      for (int i = 0; i <= 24; i++) {
        double a = pi * i / 24;
        pts.push_back({x0 + (int)(size / 3 * (1 - std::cos(a))),
                       y0 - size / 2 + (int)(size / 4 * std::sin(a)) + i * size / 40});
      }
      break;
    case 3:  // dash
      for (int i = 0; i <= 12; i++)
        pts.push_back({x0 + i * size / 24, y0 + size / 20});
      break;
    }
    out += s ? ",[" : "[";
    for (size_t i = 0; i < pts.size(); i++) {
      out += i ? ",[" : "[";
      out += std::to_string(pts[i].first + jitter()) + "," + std::to_string(pts[i].second + jitter());
      out += "]";
    }
    out += "]";
  }
  return out + "]";
}

// Starts a worker and waits for its answer to an empty request, which it
// gives once its models are loaded.
bool start(workersession::Session *w) {
  std::string line;
  return w->start(ZORVIHAND_BIN, "/dev/null") && w->send("{}\n") && w->read_line(&line, 600000);
}

// The long-lived worker all recognition benchmarks share; null (and the
// benchmark skipped) when it cannot be started.
workersession::Session *shared_worker(benchmark::State &state) {
  static workersession::Session w;
  if (!w.alive() && !start(&w)) {
    state.SkipWithError("the worker did not start");
    return nullptr;
  }
  return &w;
}

bool has_mathml(const std::string &answer) { return answer.find("\"mathml\"") != std::string::npos; }

void BM_Recognition(benchmark::State &state) {
  const int n = (int)state.range(0);
  const std::string request = workersession::ink_request(ink(n));
  workersession::Session *w = shared_worker(state);
  if (!w)
    return;
  std::vector<double> ms;
  long peakKb = -1;
  int withMathml = 0;
  for (auto _ : state) {
    w->reset_peak();
    std::string line;
    Clock::time_point t = Clock::now();
    if (!w->send(request) || !w->read_line(&line, 600000)) {
      state.SkipWithError("no answer");
      w->kill_now();
      return;
    }
    double s = seconds_since(t);
    state.SetIterationTime(s);
    ms.push_back(1000 * s);
    peakKb = std::max(peakKb, w->peak_kb());
    withMathml += has_mathml(line) ? 1 : 0;
  }
  state.counters["median_ms"] = rank(ms, 0.5);
  state.counters["p95_ms"] = rank(ms, 0.95);
  state.counters["peak_MB"] = peakKb < 0 ? -1 : peakKb / 1024.0;
  state.counters["with_mathml"] = ms.empty() ? 0 : (double)withMathml / (double)ms.size();
}
BENCHMARK(BM_Recognition)
    ->ArgName("strokes")
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(12)->Arg(16)->Arg(24)->Arg(32)->Arg(48)->Arg(64)->Arg(80)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// An interrupt written delay ms after a request of n strokes: the time to
// its answer. A recognition that still runs to its end (it ended before the
// interrupt was read, or the interrupt came before the recognition cleared
// its flag) is counted apart (ran_to_end) and left out of the latencies.
void BM_InterruptLatency(benchmark::State &state) {
  const int n = (int)state.range(0), delayMs = (int)state.range(1);
  const std::string request = workersession::ink_request(ink(n));
  workersession::Session *w = shared_worker(state);
  if (!w)
    return;
  std::vector<double> ms;
  int ranToEnd = 0;
  for (auto _ : state) {
    std::string line;
    if (!w->send(request)) {
      state.SkipWithError("the worker ended");
      w->kill_now();
      return;
    }
    usleep((useconds_t)delayMs * 1000);
    Clock::time_point t = Clock::now();
    if (!w->send("{\"interrupt\": \"\"}\n") || !w->read_line(&line, 600000)) {
      state.SkipWithError("no answer");
      w->kill_now();
      return;
    }
    double s = seconds_since(t);
    state.SetIterationTime(s);
    if (line.find("Recognition interrupted") != std::string::npos)
      ms.push_back(1000 * s);
    else
      ranToEnd++;
  }
  state.counters["interrupted"] = (double)ms.size();
  state.counters["ran_to_end"] = ranToEnd;
  state.counters["median_ms"] = rank(ms, 0.5);
  state.counters["p95_ms"] = rank(ms, 0.95);
}
BENCHMARK(BM_InterruptLatency)
    ->ArgNames({"strokes", "delay_ms"})
    ->Args({48, 20})
    ->Args({48, 100})
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A fresh worker until its first answer: every model built from the
// embedded resources.
void BM_WorkerStartUp(benchmark::State &state) {
  long residentKb = -1;
  for (auto _ : state) {
    workersession::Session w;
    Clock::time_point t = Clock::now();
    if (!start(&w)) {
      state.SkipWithError("the worker did not start");
      return;
    }
    state.SetIterationTime(seconds_since(t));
    residentKb = std::max(residentKb, w.resident_kb());
    w.finish(10000);
  }
  state.counters["resident_MB"] = residentKb < 0 ? -1 : residentKb / 1024.0;
}
BENCHMARK(BM_WorkerStartUp)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
