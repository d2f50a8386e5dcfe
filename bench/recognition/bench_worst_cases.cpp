// The generated worst cases of worst_cases.h through one long-lived
// zorvihand, as a host sees them: per input the time to its answer, the
// worker's peak resident memory during it and the answer's status; and the
// time from an "interrupt" written 50 ms, 1 s and 5 s after the request to
// the "Recognition interrupted" answer. A recognition that answered before
// the interrupt was written (or that the interrupt reached before it had
// started) counts as ran_to_end and has no latency.
//
// The bounds to hold on a Release build and an idle machine: every answer
// within 10 s and 512 MB, every interrupt answered within 100 ms.
//
// An interrupt read before its recognition has started is lost, and the
// reader takes no request while it reads and builds a sample: so the third
// benchmark times, in this process, the reading of each request and the
// building of its sample (what passes between the request and the start of
// its recognition), which must stay well below the 50 ms delay.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "bench/recognition/worker_session.h"
#include "bench/recognition/worst_cases.h"
#include "math/sample/sample_offline.h"
#include "math/sample/sample_online.h"
#include "math/service/handconfig_online.h"
#include "math/service/request_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

workersession::Session *worker(benchmark::State &state) {
  static workersession::Session w;
  std::string line;
  if (!w.alive() && !(w.start(ZORVIHAND_BIN, "/dev/null") && w.send("{}\n") &&
                      w.read_line(&line, 600000))) {
    state.SkipWithError("the worker did not start");
    return nullptr;
  }
  return &w;
}

double status_code(const std::string &answer) {
  if (answer.find("\"status\": \"ok\"") != std::string::npos)
    return 0;
  if (answer.find("\"status\": \"warning\"") != std::string::npos)
    return 1;
  return 2;
}

void BM_WorstCaseAnswer(benchmark::State &state) {
  const worstcases::Case &c = worstcases::cases()[(size_t)state.range(0)];
  state.SetLabel(std::string(c.name) + " (" + c.source + ")");
  const std::string request = c.request();
  workersession::Session *w = worker(state);
  if (!w)
    return;
  long peakKb = -1;
  std::string line;
  for (auto _ : state) {
    w->reset_peak();
    Clock::time_point t = Clock::now();
    if (!w->send(request) || !w->read_line(&line, 1800000)) {
      state.SkipWithError("no answer");
      w->kill_now();
      return;
    }
    state.SetIterationTime(seconds_since(t));
    peakKb = std::max(peakKb, w->peak_kb());
  }
  state.counters["request_KB"] = (double)request.size() / 1024;
  state.counters["peak_MB"] = peakKb < 0 ? -1 : peakKb / 1024.0;
  // 0 ok, 1 warning, 2 error
  state.counters["status"] = status_code(line);
}

void BM_WorstCaseInterrupt(benchmark::State &state) {
  const worstcases::Case &c = worstcases::cases()[(size_t)state.range(0)];
  const int delayMs = (int)state.range(1);
  state.SetLabel(std::string(c.name) + " (" + c.source + ")");
  const std::string request = c.request();
  workersession::Session *w = worker(state);
  if (!w)
    return;
  double latencyMs = -1;
  int ranToEnd = 0;
  for (auto _ : state) {
    std::string line;
    Clock::time_point sent = Clock::now();
    if (!w->send(request)) {
      state.SkipWithError("the worker ended");
      w->kill_now();
      return;
    }
    // An answer before the delay is up: the recognition ran to its end.
    bool early = w->read_line(&line, delayMs - (int)(1000 * seconds_since(sent)));
    Clock::time_point t = Clock::now();
    if (early) {
      ranToEnd++;
      state.SetIterationTime(1e-9);
      continue;
    }
    if (!w->send("{\"interrupt\": \"\"}\n") || !w->read_line(&line, 1800000)) {
      state.SkipWithError("no answer");
      w->kill_now();
      return;
    }
    double s = seconds_since(t);
    state.SetIterationTime(s);
    if (line.find("Recognition interrupted") != std::string::npos)
      latencyMs = std::max(latencyMs, 1000 * s);
    else
      ranToEnd++;
  }
  state.counters["latency_ms"] = latencyMs;
  state.counters["ran_to_end"] = ranToEnd;
}

void BM_WorstCaseReading(benchmark::State &state) {
  const worstcases::Case &c = worstcases::cases()[(size_t)state.range(0)];
  state.SetLabel(std::string(c.name) + " (" + c.source + ")");
  const std::string request = c.request();
  static HandConfigOnline config;
  for (auto _ : state) {
    FILE *in = fmemopen((void *)request.data(), request.size(), "r");
    if (!in) {
      state.SkipWithError("fmemopen");
      return;
    }
    Clock::time_point t = Clock::now();
    std::map<std::string, std::string> fields;
    if (!read_request(in, &config, &fields)) {
      fclose(in);
      state.SkipWithError("request refused");
      return;
    }
    Sample *sample = fields.count("input-type") ? (Sample *)new SampleOffline(fields["input"].c_str())
                                                : (Sample *)new SampleOnline(fields["input"].c_str());
    state.SetIterationTime(seconds_since(t));
    fclose(in);
    delete sample;
  }
  state.counters["request_KB"] = (double)request.size() / 1024;
}

void cases(benchmark::internal::Benchmark *b) {
  for (size_t i = 0; i < worstcases::cases().size(); i++)
    b->Args({(long)i});
}

void casesAndDelays(benchmark::internal::Benchmark *b) {
  for (size_t i = 0; i < worstcases::cases().size(); i++)
    for (int d : {50, 1000, 5000})
      b->Args({(long)i, d});
}

BENCHMARK(BM_WorstCaseAnswer)->ArgName("case")->Apply(cases)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorstCaseReading)->ArgName("case")->Apply(cases)->Iterations(3)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorstCaseInterrupt)->ArgNames({"case", "delay_ms"})->Apply(casesAndDelays)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
