// Stroke-count prior: per class, the probability of being written with 1 to
// maxStrokes primitives, from counted statistics with a floor of 0.025.
#ifndef ZORVI_DURATION_H
#define ZORVI_DURATION_H

class HandConfig;

class DurationModel {
public:
  int maxStrokes;
  int nClases;
  float **table;

  // Statistics text: lines "count class strokes".
  DurationModel(const char *text, HandConfig *config);
  ~DurationModel();

  void loadModel(const char *text, HandConfig *config);
  // Requires 0 <= clase < nClases and 1 <= n <= maxStrokes.
  float prob(int clase, int n) { return table[clase][n - 1]; }

private:
  DurationModel(const DurationModel &) = delete;
  DurationModel &operator=(const DurationModel &) = delete;
};

#endif
