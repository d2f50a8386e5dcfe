// Runs the recognizer worker over the handwritten expressions of an InkML
// folder, one long-lived worker answering one request after another, each
// expression sent as the ink text of a request. Reports by stroke count the
// exact matches of the canonical form (CANONICAL.md), the symbol recall, the
// latency, the worker's peak memory and the kinds of answer.
//
//   zorvi_evaluate [--data DIR] [--split validation|train|all] [--limit N]
//                  [--buckets 1,2,3,...] [--out PATH] [--worker PATH]
//                  [--timeout SECONDS] [--worker-log PATH]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/recognition/worker_session.h"
#include "math/grammar/grammar.h"
#include "math/service/handconfig_online.h"
#include "platform/resource.h"
#include "tools/data/dataset.h"
#include "tools/evaluate/canonical.h"
#include "tools/evaluate/report.h"

ZORVI_RESOURCE(grammar);

namespace {

const char *kUsage =
    "usage: zorvi_evaluate [--data DIR] [--split validation|train|all] [--limit N]\n"
    "                      [--buckets 1,2,3,...] [--out PATH] [--worker PATH]\n"
    "                      [--timeout SECONDS] [--worker-log PATH]\n";

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The worker binary built beside this program.
std::string default_worker() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    return "zorvihand";
  std::string path(self, (size_t)n);
  size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/zorvihand";
}

struct Options {
  std::string data, split = "validation", buckets = "1,2,3,4,5,6,8,10,12,16,20,25,30,40";
  std::string out, worker, workerLog = "/dev/null";
  long limit = -1;
  double timeout = 60;
};

bool parse_options(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h")
      return false;
    if (i + 1 >= argc) {
      fprintf(stderr, "%s needs a value\n", a.c_str());
      return false;
    }
    std::string v = argv[++i];
    if (a == "--data")
      o->data = v;
    else if (a == "--split")
      o->split = v;
    else if (a == "--limit")
      o->limit = atol(v.c_str());
    else if (a == "--buckets")
      o->buckets = v;
    else if (a == "--out")
      o->out = v;
    else if (a == "--worker")
      o->worker = v;
    else if (a == "--timeout")
      o->timeout = atof(v.c_str());
    else if (a == "--worker-log")
      o->workerLog = v;
    else {
      fprintf(stderr, "unknown option %s\n", a.c_str());
      return false;
    }
  }
  if (o->split != "validation" && o->split != "train" && o->split != "all") {
    fprintf(stderr, "--split takes validation, train or all\n");
    return false;
  }
  if (!(o->timeout > 0)) {
    fprintf(stderr, "--timeout takes a positive number of seconds\n");
    return false;
  }
  return true;
}

// The worker, restarted when it ends; knows how long it took to be ready.
struct Worker {
  workersession::Session session;
  std::string path, log;
  double readySeconds = 0;
  long readyKb = -1;
  int starts = 0;

  // Starts the worker and waits for its answer to an empty request, which
  // it gives once every model is loaded.
  bool start() {
    starts++;
    Clock::time_point t = Clock::now();
    if (!session.start(path, log) || !session.send("{}\n"))
      return false;
    std::string line;
    if (!session.read_line(&line, 600000))
      return false;
    readySeconds = seconds_since(t);
    readyKb = session.resident_kb();
    return true;
  }
};

} // namespace

int main(int argc, char **argv) {
  Options opt;
  if (!parse_options(argc, argv, &opt)) {
    fputs(kUsage, stderr);
    return 2;
  }
  std::vector<int> lows;
  std::string error;
  if (!evaluate::parse_buckets(opt.buckets, &lows, &error)) {
    fprintf(stderr, "--buckets: %s\n", error.c_str());
    return 2;
  }
  if (opt.data.empty())
    opt.data = tooldata::expression_dir();
  if (opt.worker.empty())
    opt.worker = default_worker();

  tooldata::Dataset data;
  if (!tooldata::load_dataset(opt.data, &data)) {
    fprintf(stderr, "no InkML files in %s\n", opt.data.c_str());
    return 1;
  }
  std::vector<const tooldata::Expression *> set;
  if (opt.split != "train")
    for (const auto &e : data.validation)
      set.push_back(&e);
  if (opt.split != "validation")
    for (const auto &e : data.train)
      set.push_back(&e);
  if (opt.limit >= 0 && (long)set.size() > opt.limit)
    set.resize((size_t)opt.limit);

  // Leaf texts of the answers -> class names, from the shipped grammar.
  HandConfigOnline config;
  Grammar grammar(res_grammar, &config);
  std::map<std::string, std::string> classes = evaluate::fragment_classes(&grammar);

  Worker worker;
  worker.path = opt.worker;
  worker.log = opt.workerLog;
  if (!worker.start()) {
    fprintf(stderr, "the worker %s did not start\n", opt.worker.c_str());
    return 1;
  }
  double firstReady = worker.readySeconds;
  long firstReadyKb = worker.readyKb;
  bool peakPerRequest = true;
  int interrupts = 0, workerEnds = 0, deadInARow = 0;
  const int timeoutMs = (int)(opt.timeout * 1000);
  const std::string interrupt = "{\"interrupt\": \"\"}\n";

  std::vector<evaluate::Outcome> outcomes;
  for (size_t i = 0; i < set.size(); i++) {
    const tooldata::Expression &e = *set[i];
    evaluate::Outcome o;
    o.strokes = (int)e.traces.size();
    evaluate::Canonical truth = evaluate::canonical_truth(e);
    o.truthSymbols = (int)truth.symbols.size();

    if (!worker.session.alive() && !worker.start()) {
      fprintf(stderr, "the worker %s did not start again\n", opt.worker.c_str());
      break;
    }
    if (!worker.session.reset_peak())
      peakPerRequest = false;
    std::string line;
    Clock::time_point t = Clock::now();
    bool answered = worker.session.send(workersession::ink_request(tooldata::expression_ink_text(e))) &&
                    worker.session.read_line(&line, timeoutMs);
    if (!answered && worker.session.alive()) {
      // Too slow: stop it the way a host would, and wait for that answer.
      interrupts++;
      answered = worker.session.send(interrupt) && worker.session.read_line(&line, 10000);
    }
    o.seconds = seconds_since(t);
    o.peakKb = worker.session.peak_kb();
    if (answered) {
      deadInARow = 0;
      std::string mathml;
      o.kind = evaluate::answer_kind(line, &mathml);
      evaluate::Canonical got;
      if (!mathml.empty() && evaluate::canonical_answer(mathml, classes, &got)) {
        o.matchedSymbols = evaluate::matched_symbols(truth, got);
        o.exact = !truth.text.empty() && got.text == truth.text;
      }
    } else {
      o.kind = "missing";
      if (!worker.session.alive())
        workerEnds++;
      fprintf(stderr, "%s: no answer; the worker is restarted\n", e.file.c_str());
      worker.session.kill_now();
      if (++deadInARow >= 3) {
        outcomes.push_back(o);
        fprintf(stderr, "three requests in a row without an answer; stopping\n");
        break;
      }
    }
    outcomes.push_back(o);
    if ((i + 1) % 100 == 0)
      fprintf(stderr, "%zu of %zu\n", i + 1, set.size());
  }
  worker.session.finish(10000);

  std::string report = "# Evaluation of " + opt.worker + "\n\n";
  char buf[1024];
  snprintf(buf, sizeof buf,
           "- data: %s, %s writers: %zu of %zu expressions evaluated (%zu files unreadable)\n",
           opt.data.c_str(), opt.split == "all" ? "all" : opt.split.c_str(), outcomes.size(),
           set.size(), data.failures.size());
  report += buf;
  snprintf(buf, sizeof buf,
           "- worker: ready after %.2f s with %ld MB resident; started %d times, ended on its "
           "own %d times; %d interrupts sent (after %.0f s)\n",
           firstReady, firstReadyKb < 0 ? -1 : (firstReadyKb + 512) / 1024, worker.starts,
           workerEnds, interrupts, opt.timeout);
  report += buf;
  report += peakPerRequest
                ? "- peak MB: the worker's peak resident memory, reset before each request\n"
                : "- peak MB: the worker's peak resident memory since it started (the kernel "
                  "refused a reset)\n";
  report += "- latency: request written to answer line read, in ms; exact: canonical forms "
            "equal (CANONICAL.md)\n\n";
  report += evaluate::format_table(evaluate::tally(outcomes, lows));
  fputs(report.c_str(), stdout);
  if (!opt.out.empty()) {
    FILE *f = fopen(opt.out.c_str(), "w");
    if (!f || fputs(report.c_str(), f) < 0 || fclose(f) != 0) {
      fprintf(stderr, "cannot write %s\n", opt.out.c_str());
      return 1;
    }
  }
  return outcomes.size() == set.size() ? 0 : 1;
}
