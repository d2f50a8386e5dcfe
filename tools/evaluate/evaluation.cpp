/*
 * Sends the chosen expressions of a dataset to a recognizer process one at a time and writes a
 * Markdown report on the answers. Options are checked first, then the data is loaded and filtered,
 * the class map is built and the worker is started; only then does the request loop run. Each
 * expression reached by a running worker adds one Outcome, while one that cannot be rendered is
 * only counted by its reason. The worker is kept between requests and started again when a request
 * finds it gone. The report is built after the loop, so a run that stops inside the loop still
 * gets one.
 */
#include "tools/evaluate/evaluation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "bench/recognition/worker_session.h"
#include "math/grammar/grammar.h"
#include "math/service/handconfig_online.h"
#include "platform/resource.h"
#include "tools/data/dataset.h"
#include "tools/evaluate/canonical.h"
#include "tools/evaluate/report.h"
#if defined(ZORVI_PRINTED_LAYOUT)
#include "tools/evaluate/printed_layout.h"
#endif

ZORVI_RESOURCE(grammar);

namespace evaluate {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The worker, restarted when it ends.
struct Worker {
  workersession::Session session;
  std::string path, log;
  double readySeconds = 0;
  long readyKb = -1;
  int starts = 0;

  // Starts the worker and waits for its answer to an empty request, which
  // comes once every model is loaded.
  bool start() {
    // Counted before the attempt, so a failed start is included in the reported number.
    starts++;
    Clock::time_point t = Clock::now();
    std::string line;
    // read_line takes milliseconds, so loading the models may take up to ten minutes.
    if (!session.start(path, log) || !session.send("{}\n") || !session.read_line(&line, 600000))
      return false;
    readySeconds = seconds_since(t);
    readyKb = session.resident_kb();
    return true;
  }
};

// Rounds to the nearest MB: 1536 KB gives (1536 + 512) / 1024 = 2. A negative size means unknown
// and stays -1.
long to_mb(long kb) { return kb < 0 ? -1 : (kb + 512) / 1024; }

} // namespace

bool run_evaluation(const Options &opt, std::string *report, std::string *error) {
  std::vector<int> lows;
  if (!parse_buckets(opt.buckets, &lows, error))
    return false;
  if (opt.split != "validation" && opt.split != "train" && opt.split != "all") {
    *error = "the split is validation, train or all";
    return false;
  }
  // Written as a negation so that NaN is refused as well as zero and negative values.
  if (!(opt.timeout > 0)) {
    *error = "the timeout must be a positive number of seconds";
    return false;
  }
  const bool printed = !opt.printedFont.empty();
#if defined(ZORVI_PRINTED_LAYOUT)
  std::unique_ptr<PrintedLayout> layout;
  if (printed) {
    if (opt.printedSize < 8 || opt.printedSize > 400) {
      *error = "the printed size is 8 to 400 pixels";
      return false;
    }
    layout.reset(new PrintedLayout(opt.printedFont));
    if (!layout->ok()) {
      *error = "cannot open the font " + opt.printedFont;
      return false;
    }
  }
#else
  if (printed) {
    *error = "printed mode needs a build with FreeType";
    return false;
  }
#endif
  tooldata::Dataset data;
  if (!tooldata::load_dataset(opt.data, &data)) {
    *error = "no InkML files in " + opt.data;
    return false;
  }
  // Holds pointers into data, so data must stay alive and its vectors unchanged until the report
  // is done.
  std::vector<const tooldata::Expression *> set;
  // The split "all" passes both tests: validation comes first, so a limit cuts training
  // expressions before it cuts validation ones.
  if (opt.split != "train")
    for (const auto &e : data.validation)
      set.push_back(&e);
  if (opt.split != "validation")
    for (const auto &e : data.train)
      set.push_back(&e);
  // Filters before the limit applies, so the limit counts kept expressions. With a minimum of 3
  // and a maximum of 5, ink of 3, 4 or 5 traces stays.
  if (opt.minStrokes > 0 || opt.maxStrokes >= 0) {
    std::vector<const tooldata::Expression *> kept;
    for (const tooldata::Expression *e : set) {
      int n = (int)e->traces.size();
      if (n >= opt.minStrokes && (opt.maxStrokes < 0 || n <= opt.maxStrokes))
        kept.push_back(e);
    }
    set.swap(kept);
  }
  if (opt.limit >= 0 && (long)set.size() > opt.limit)
    set.resize((size_t)opt.limit);

  // Leaf texts of the answers -> class names, from the shipped grammar.
  HandConfigOnline config;
  Grammar grammar(res_grammar, &config);
  std::map<std::string, std::string> classes = fragment_classes(&grammar);

  // Opened before the worker starts, so an unwritable path fails early; the failed start below
  // then has to close it.
  FILE *details = nullptr;
  if (!opt.details.empty() && !(details = fopen(opt.details.c_str(), "w"))) {
    *error = "cannot write " + opt.details;
    return false;
  }

  Worker worker;
  worker.path = opt.worker;
  worker.log = opt.workerLog;
  if (!worker.start()) {
    *error = "the worker " + opt.worker + " did not start";
    if (details)
      fclose(details);
    return false;
  }
  // Saved now because each restart overwrites these two fields, and the report gives the figures
  // of the first start.
  const double firstReady = worker.readySeconds;
  const long firstReadyKb = worker.readyKb;
  // One refused reset is enough to clear peakPerRequest for the whole report, since the peaks can
  // then no longer all be read as per request.
  bool peakPerRequest = true, stopped = false, startFailed = false;
  bool killed = false;  // the last worker was ended by this tool
  int interrupts = 0, workerEnds = 0, silentInARow = 0;
  const int timeoutMs = (int)(opt.timeout * 1000);

  std::vector<Outcome> outcomes;
  std::map<std::string, int> notRendered;  // why -> expressions
  int nNotRendered = 0;
  for (size_t i = 0; i < set.size() && !stopped; i++) {
    const tooldata::Expression &e = *set[i];
    Outcome o;
    o.strokes = (int)e.traces.size();
    Canonical truth = canonical_truth(e);
    o.truthSymbols = (int)truth.symbols.size();
    std::string request = workersession::ink_request(tooldata::expression_ink_text(e));
#if defined(ZORVI_PRINTED_LAYOUT)
    if (printed) {
      // The strokes field carries the symbol count here, which makes the tally at the end group
      // printed runs by symbols.
      o.strokes = o.truthSymbols;
      modelsprinted::Rendering r;
      std::string why;
      // A truth that cannot be drawn gets no Outcome and no request, so the report can show fewer
      // evaluated expressions than selected ones.
      if (!layout->render(truth_tree(e), opt.printedSize, &r, &why)) {
        notRendered[why]++;
        nNotRendered++;
        if (details)
          fprintf(details, "%s\t%d\tnot rendered\t0\t0\t%s\t\t%s\n", e.file.c_str(), o.strokes,
                  truth.text.c_str(), why.c_str());
        continue;
      }
      request = printed_request(modelsprinted::png_base64(r));
    }
#endif

    if (!worker.session.alive()) {
      // A worker that this tool killed after a missing answer is not counted as having ended on
      // its own.
      workerEnds += killed ? 0 : 1;
      killed = false;
      if (!worker.start()) {
        *error = "the worker " + opt.worker + " did not start again";
        stopped = startFailed = true;
        break;
      }
    }
    if (!worker.session.reset_peak())
      peakPerRequest = false;
    std::string line, answerText;  // line: the answer as the worker wrote it
    // The clock runs on through an interrupt, so a late answer's time includes the wait after the
    // timeout.
    Clock::time_point t = Clock::now();
    bool answered =
        worker.session.send(request) &&
        worker.session.read_line(&line, timeoutMs);
    // Only a worker that is still running gets the interrupt; one that ended goes straight to the
    // missing answer below.
    if (!answered && !worker.session.ended(1000) && worker.session.alive()) {
      // Too slow: stop it the way a host would, and take that answer.
      interrupts++;
      answered = worker.session.send("{\"interrupt\": \"\"}\n") &&
                 worker.session.read_line(&line, 10000);
    }
    o.seconds = seconds_since(t);
    o.peakKb = worker.session.peak_kb();
    if (answered) {
      silentInARow = 0;
      std::string mathml;
      o.kind = answer_kind(line, &mathml);
      Canonical got;
      if (!mathml.empty() && canonical_answer(mathml, classes, &got)) {
        o.matchedSymbols = matched_symbols(truth, got);
        // An empty truth text never counts as exact, even when the answer's text is empty too.
        o.exact = !truth.text.empty() && got.text == truth.text;
      }
      answerText = got.text;
    } else {
      o.kind = "missing";
      fprintf(stderr, "%s: no answer\n", e.file.c_str());
      // A late answer left in the pipe would be read as the reply to the next request, so the
      // silent worker is killed and the next round starts a new one.
      if (worker.session.alive()) {
        worker.session.kill_now();
        killed = true;
      }
      // Any answer resets this count. The third silent request is still recorded, because the loop
      // tests stopped only after this round.
      if (++silentInARow >= 3) {
        *error = "three requests in a row got no answer";
        stopped = true;
      }
    }
    outcomes.push_back(o);
    if (details)
      fprintf(details, "%s\t%d\t%s\t%d\t%.0f\t%s\t%s\t%s\n", e.file.c_str(), o.strokes,
              o.kind.c_str(), o.exact ? 1 : 0, o.seconds * 1000, truth.text.c_str(),
              answerText.c_str(), answered ? line.c_str() : "");
    if ((i + 1) % 100 == 0)
      fprintf(stderr, "%zu of %zu\n", i + 1, set.size());
  }
  // The loop notices an ended worker only at the next request, so an end after the last one is
  // counted here. A failed restart was already counted in the loop.
  if (!startFailed && !killed && !worker.session.alive())
    workerEnds++;
  worker.session.finish(10000);
  // Buffered text may be written only at fclose, so a full disk can show up here. An earlier error
  // message is kept.
  if (details && fclose(details) != 0 && error->empty())
    *error = "cannot write " + opt.details;

  char buf[1024];
  *report = "# Evaluation of " + opt.worker + "\n\n";
  snprintf(buf, sizeof buf, "- data: %s, %s writers: %zu of %zu expressions evaluated (%zu files unreadable)\n",
           opt.data.c_str(), opt.split.c_str(), outcomes.size(), set.size(), data.failures.size());
  *report += buf;
  if (printed) {
    snprintf(buf, sizeof buf,
             "- printed: each truth rendered with %s at %d px and sent as a PNG; buckets "
             "by the truth's symbols; %d not rendered",
             opt.printedFont.c_str(), opt.printedSize, nNotRendered);
    *report += buf;
    // Most frequent reasons first.
    std::vector<std::pair<int, std::string>> why;
    // Negated counts make the ascending sort put the largest first: 5 and 2 become -5 and -2.
    // Equal counts are ordered by reason.
    for (const auto &w : notRendered)
      why.push_back({-w.second, w.first});
    std::sort(why.begin(), why.end());
    for (size_t k = 0; k < why.size(); k++)
      *report += (k == 0 ? " (" : ", ") + why[k].second + " " + std::to_string(-why[k].first);
    *report += why.empty() ? "\n" : ")\n";
  }
  snprintf(buf, sizeof buf,
           "- worker: ready after %.2f s with %ld MB resident; started %d times, ended on its own "
           "%d times; %d interrupts sent (after %g s)\n",
           firstReady, to_mb(firstReadyKb), worker.starts, workerEnds, interrupts, opt.timeout);
  *report += buf;
  *report += peakPerRequest
                 ? "- peak MB: the worker's peak resident memory, reset before each request\n"
                 : "- peak MB: the worker's peak resident memory since it started (the kernel "
                   "refused a reset)\n";
  *report += "- latency: request written to answer line read, in ms (nearest rank); exact: "
             "canonical forms equal (CANONICAL.md)\n\n";
  *report += format_table(tally(outcomes, lows), printed ? "symbols" : "strokes");
  return !stopped;
}

} // namespace evaluate
