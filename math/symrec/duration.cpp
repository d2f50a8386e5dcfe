/*
 * Turns counted statistics into a table of class by stroke count that prob reads directly. The
 * constructor sizes and zeroes the rows from the configuration, loadModel enters the counts and
 * then converts each row to probabilities in place, and the destructor frees the rows.
 */
#include "math/symrec/duration.h"

#include <cstdio>
#include <sstream>
#include <string>

#include "math/service/handconfig.h"
#include "platform/platform.h"

DurationModel::DurationModel(const char *text, HandConfig *config) {
  maxStrokes = config->getMaxPrimitives();
  nClases = config->getNClases();
  table = new float *[nClases];
  for (int c = 0; c < nClases; c++)
    table[c] = new float[maxStrokes > 0 ? maxStrokes : 1]();
  loadModel(text, config);
}

DurationModel::~DurationModel() {
  for (int c = 0; c < nClases; c++)
    delete[] table[c];
  delete[] table;
}

void DurationModel::loadModel(const char *text, HandConfig *config) {
  std::istringstream in{std::string(text)};
  if (!in) {
    fprintf(stderr, "Error loading duration model\n");
    fflush(stderr);
    platform::exit_now(-1);
  }
  int count, n;
  std::string name;
  while (in >> count >> name >> n) {
    // Stroke counts outside the table are skipped; a repeated class and stroke count keeps the
    // value of the last line.
    if (n > maxStrokes || n < 1)
      continue;
    int c = config->keyClase(name);
    if (c < 0)
      continue;
    table[c][n - 1] = (float)count;
  }

  const float F = 0.025f;
  for (int c = 0; c < nClases && maxStrokes >= 1; c++) {
    float *row = table[c];
    long long T = 0;
    for (int k = 0; k < maxStrokes; k++)
      T = (long long)((double)T + row[k]);
    if (T <= 0) {
      // No counts: every stroke count equally likely.
      for (int k = 0; k < maxStrokes; k++)
        row[k] = (float)(1.0 / maxStrokes);
      continue;
    }
    double D = 0, C = 0;
    for (int k = 0; k < maxStrokes; k++) {
      double p = (double)row[k] / (double)T;
      if (p < F) {
        row[k] = F;
        D += F;
      } else {
        row[k] = (float)p;
        C += p;
      }
    }
    // The raised entries took D in total, so the others shrink to share 1 - D. Counts 90, 10, 0, 0
    // give D = 0.05 and C = 1, hence 0.855, 0.095, 0.025, 0.025.
    if (D > 0)
      for (int k = 0; k < maxStrokes; k++)
        if (row[k] > F)
          row[k] = (float)((double)row[k] * ((1 - D) / C));
  }
}
