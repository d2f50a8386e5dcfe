// One evaluation run: the expressions of an InkML folder sent one after
// another to a long-lived recognizer worker, the answers compared with the
// truth and tallied by stroke count.
#ifndef ZORVI_EVALUATE_EVALUATION_H
#define ZORVI_EVALUATE_EVALUATION_H

#include <string>

namespace evaluate {

struct Options {
  std::string data;                 // InkML folder
  std::string split = "validation"; // validation, train or all writers
  long limit = -1;                  // at most this many expressions (-1: all)
  std::string buckets = "1,2,3,4,5,6,8,10,12,16,20,25,30,40";
  std::string worker;               // worker program
  std::string workerLog = "/dev/null";  // its standard error
  double timeout = 60;              // seconds before a request is interrupted
  int minStrokes = 0, maxStrokes = -1;  // only expressions in this range (-1: no bound)
  std::string details;              // one tab-separated line per expression, if set
  std::string printedFont;          // if set: truths rendered with this font, sent as PNG
  int printedSize = 40;             // glyph size of the rendering, in pixels
};

// Runs the evaluation and writes the Markdown report. In printed mode each
// truth is rendered and sent as a printed image, and the buckets count the
// truth's symbols; truths the layout cannot draw are counted apart. False (with *error)
// when the options are wrong, the folder holds no InkML file or the worker
// cannot be started; a run that stopped early because the worker kept
// ending still writes its report and returns false.
bool run_evaluation(const Options &options, std::string *report, std::string *error);

} // namespace evaluate

#endif
