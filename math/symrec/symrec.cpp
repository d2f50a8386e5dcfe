/*
 * Shared base of the symbol classifiers, translating raw network outputs into ranked class pairs.
 * The constructor binds output positions to class indices. ANNclassification runs the network,
 * then applies the derived class's morph2semantic, the symbol restriction and the sort in that
 * order, while buildSegment prepares the record of a candidate.
 */
#include "math/symrec/symrec.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "math/fann/fann.h"
#include "math/sample/sample.h"
#include "math/service/handconfig.h"
#include "platform/platform.h"

SymRec::SymRec(const char *clasmapText, HandConfig *cfg)
    : config(cfg), nOutputs(0) {
  std::istringstream in{std::string(clasmapText)};
  if (!in) {
    fprintf(stderr, "Error: loading ANNclasmap\n");
    platform::exit_now(-1);
  }
  std::string name;
  while (in >> name) {
    int c = config->keyClaseNoWarn(name);
    if (c < 0) {
      fprintf(stderr, "Error: class '%s' of the ANN class map is not in the symbol table\n",
              name.c_str());
      platform::exit_now(-1);
    }
    // Output i of the network means clasmap[i], so the order of the names and any repeats must be
    // kept.
    clasmap.push_back(c);
    nOutputs++;
  }
}

SymRec::~SymRec() {}

// A probability that is not a number sorts below every number.
static inline float sortKey(float p) { return std::isnan(p) ? -INFINITY : p; }

void SymRec::sortBestFirst(ClassProb *pairs, int n) {
  std::sort(pairs, pairs + n, [](const ClassProb &a, const ClassProb &b) {
    // Comparing NaN values directly would break the consistent ordering that std::sort depends on.
    float ka = sortKey(a.first), kb = sortKey(b.first);
    if (ka != kb)
      return ka > kb;
    return a.second > b.second;
  });
}

void SymRec::ANNclassification(Sample *sample, fann *net, const float *input,
                               ClassProb *out) {
  float *res = fann_run(net, input);
  for (int i = 0; i < nOutputs; i++)
    out[i] = ClassProb(res[i], clasmap[i]);
  morph2semantic(out, nOutputs);
  // The restriction tests answer classes, so it follows the morph step, and it precedes the sort
  // because it changes ranks: 0.8 drops to 0.04, below an allowed 0.1.
  if (sample->hasSymbolsInfo()) {
    for (int i = 0; i < nOutputs; i++)
      if (!sample->checkConstrainedSymbol(config->strClase(out[i].second)))
        out[i].first = (float)((double)out[i].first * 0.05);
  }
  sortBestFirst(out, nOutputs);
}

void SymRec::buildSegment(Sample *sample, const std::vector<int> *prims,
                          SegmentHyp *seg) {
  seg->prims.clear();
  // An empty list leaves this inverted box, with x1 above x2.
  seg->x1 = seg->y1 = INT_MAX;
  seg->x2 = seg->y2 = -INT_MAX;
  for (int k : *prims) {
    seg->prims.push_back(k);
    Primitive *p = sample->getPrimitive(k);
    seg->x1 = std::min(seg->x1, p->x1);
    seg->y1 = std::min(seg->y1, p->y1);
    seg->x2 = std::max(seg->x2, p->x2);
    seg->y2 = std::max(seg->y2, p->y2);
  }
}
