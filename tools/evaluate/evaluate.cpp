// Runs the recognizer worker over the handwritten expressions of an InkML
// folder (or, with --printed, over their truths rendered as printed images)
// and prints the report of evaluation.h (also written to --out).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/data/dataset.h"
#include "tools/evaluate/evaluation.h"

namespace {

// Shown for a malformed command line or an unknown option; keep it in step with the option chain
// in main.
const char *kUsage =
    "usage: zorvi_evaluate [--data DIR] [--split validation|train|all] [--limit N]\n"
    "                      [--buckets 1,2,3,...] [--out PATH] [--worker PATH]\n"
    "                      [--timeout SECONDS] [--worker-log PATH]\n"
    "                      [--strokes LOW-HIGH] [--details PATH]\n"
    "                      [--printed FONT_PATH] [--size PX]\n";

// The worker binary built beside this program.
std::string default_worker() {
  char self[4096];
  // readlink writes no terminating zero, so the path is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    return "zorvihand";
  std::string path(self, (size_t)n);
  size_t slash = path.rfind('/');
  // The program's own name is replaced: "/opt/bin/zorvi_evaluate" gives "/opt/bin/zorvihand".
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/zorvihand";
}

} // namespace

int main(int argc, char **argv) {
  evaluate::Options opt;
  std::string out;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Options come in pairs of name and value, so a name at the end of the line or a word without
    // leading dashes ends the run with status 2.
    if (i + 1 >= argc || a.compare(0, 2, "--") != 0) {
      fputs(kUsage, stderr);
      return 2;
    }
    std::string v = argv[++i];
    if (a == "--data")
      opt.data = v;
    else if (a == "--split")
      opt.split = v;
    else if (a == "--limit")
      opt.limit = atol(v.c_str());
    else if (a == "--buckets")
      opt.buckets = v;
    else if (a == "--out")
      out = v;
    else if (a == "--worker")
      opt.worker = v;
    else if (a == "--timeout")
      opt.timeout = atof(v.c_str());
    else if (a == "--worker-log")
      opt.workerLog = v;
    else if (a == "--details")
      opt.details = v;
    else if (a == "--printed")
      opt.printedFont = v;
    else if (a == "--size")
      opt.printedSize = atoi(v.c_str());
    else if (a == "--strokes") {
      // "3-7" sets 3 and 7, "5" sets both ends to 5, and "4-" sets 4 and -1. atoi stops at the
      // dash, so the low end needs no cutting.
      size_t dash = v.find('-');
      opt.minStrokes = atoi(v.c_str());
      opt.maxStrokes = dash == std::string::npos ? opt.minStrokes
                       : dash + 1 < v.size()    ? atoi(v.c_str() + dash + 1)
                                                : -1;
    }
    else {
      fprintf(stderr, "unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  // Defaults are filled in after parsing, so they are looked up only when no value was given.
  if (opt.data.empty())
    opt.data = tooldata::expression_dir();
  if (opt.worker.empty())
    opt.worker = default_worker();

  std::string report, error;
  bool ok = evaluate::run_evaluation(opt, &report, &error);
  if (!error.empty())
    fprintf(stderr, "zorvi_evaluate: %s\n", error.c_str());
  fputs(report.c_str(), stdout);
  // An empty report leaves an existing output file as it was, since opening it for writing would
  // truncate it.
  if (!out.empty() && !report.empty()) {
    FILE *f = fopen(out.c_str(), "w");
    bool written = f && fputs(report.c_str(), f) >= 0;
    // Buffered text may reach the disk only on closing, so a failed fclose counts as a failed
    // write.
    if (f && fclose(f) != 0)
      written = false;
    if (!written) {
      fprintf(stderr, "zorvi_evaluate: cannot write %s\n", out.c_str());
      return 1;
    }
  }
  return ok ? 0 : 1;
}
