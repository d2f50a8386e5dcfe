// The hostile requests of tests/common/hostile_requests.h through each
// running worker: the time from the first byte of the request written to its
// answer line read, the worker's processor time for it (-1 when the answer
// ended the worker) and its peak resident memory meanwhile (its whole life
// when the answer ends it). One worker per request, started and
// given a first request before the clock runs; the request is made before.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/recognition/worker_session.h"
#include "tests/common/hostile_requests.h"

namespace {

void run(benchmark::State &state, const char *worker, const hostile::Request *req) {
  const std::string request = req->make();
  double seconds = 0, peakMb = 0, cpuSeconds = -1;
  bool answered = true;
  for (auto _ : state) {
    workersession::Session s;
    std::string line;
    if (!s.start(worker, "/dev/null") || !s.send("{\"input\":\"[]\"}\n") || !s.read_line(&line, 60000)) {
      state.SkipWithError("the worker did not start");
      return;
    }
    s.reset_peak();
    double cpu0 = s.cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    s.send(request);
    answered = s.read_line(&line, 600000);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The worker's own processor time for the request: on an idle machine
    // the answer takes about that long (the clock time also counts the
    // other work of a busy machine, at the worker's lowered priority).
    double cpu1 = s.cpu_seconds();
    cpuSeconds = cpu0 >= 0 && cpu1 >= 0 ? cpu1 - cpu0 : -1;
    if (answered && line.find("Error processing input request") != std::string::npos) {
      // That answer ends the worker: its peak is then that of its life.
      std::string rest;
      while (s.read_line(&rest, 10000)) {
      }
      s.ended(10000);
    }
    peakMb = (double)(s.alive() ? s.peak_kb() : s.life_peak_kb()) / 1024;
    state.SetIterationTime(seconds);
    s.finish(10000);
  }
  if (!answered) state.SkipWithError("no answer line");
  state.counters["peak_MB"] = peakMb;
  state.counters["worker_cpu_s"] = cpuSeconds;
  state.counters["request_MB"] = (double)request.size() / (1 << 20);
}

const bool registered = [] {
  const char *workers[][2] = {{"zorvihand", ZORVIHAND_BIN}, {"zorvihtr", ZORVIHTR_BIN}};
  for (const auto &w : workers)
    for (const hostile::Request &r : hostile::requests())
      benchmark::RegisterBenchmark((std::string(w[0]) + "/" + r.name).c_str(), run, w[1], &r)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
  return true;
}();

} // namespace
